// The keep-or-lose decision of face tracking, in one place: whether a start
// is taken, held back or refused, and whether a followed face is kept in a
// frame or ended, and why. The tracking objects gather the evidence (fit
// error, landmark drift, the look of the face, the face search's and the
// patch's scores, the share of the square in the picture, the pose) and obey
// the verdict; every threshold is a field of Params, beside the figure that
// chose it. Figures are from tools/track-eval/README.md unless named
// otherwise; "the development clips" are its dev, recall-dev and shell-dev
// sets, where every threshold was chosen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "facetrack/detector_adapters.h"

// The thresholds (CTrackPolicy::Params); a struct of its own so that the
// tracker's header can name it without this one.
struct TrackPolicyParams {
  // --- The face check, every tracked frame after the rigid phase. ---
  // A fit error above this no longer shows a face by itself: on the
  // development clips faces fit at 100-2,200 (99th percentile 3,700,
  // turned and small faces included) and the background a track is left
  // on at 4,800 and more, where the rigid phase's loss thresholds (6,484
  // coarse, 5,078 fine) still let it go on.
  int32_t faceErrorLimit = 4000;
  // Above this the face search seeing a face on the tracked square no
  // longer keeps the track: the fit does not lie on that face (a head
  // turned the other way than the pose says scores 5,500-5,800 while the
  // search still finds it there).
  int32_t faceErrorHardLimit = 5000;
  // The tracked landmarks follow the face's own features; more than this
  // many eye distances (mean) from where the pose puts them, the picture
  // does not support the pose, whatever the error. On the development
  // clips tracks on the face kept them within 0.07 (99th percentile; above
  // 0.2 for at most two frames in a row), frames with the pose 20 degrees
  // or more off 0.12-0.32.
  double landmarkDriftLimit = 0.2;
  // Frames in a row failing the face check that end the track: a face
  // that leaves is released within five frames (held set, leavings
  // released after at most 4 frames, none after more than 10).
  uint32_t faceMissesToLose = 5;

  // --- The track's own evidence. ---
  // Weak when the fit error rises above fitJump times the track's running
  // fit level (the level follows the fit while the evidence holds, never
  // below fitLevelFloor, by fitLevelRate of each step). The fit error is a
  // correlation, so the face's contrast is already divided out; a face
  // that leaves takes the fit to the background's level at once (3-4
  // times the level on the development clips, where a face held at 30
  // degrees of yaw stayed within 1.8).
  float fitJump = 1.8f;
  float fitLevelFloor = 1000.0f;
  float fitLevelRate = 0.1f;
  // Weak when the region under the tracked square, turned upright, is less
  // like the face the track started on than this (correlation): a face
  // held at 30 degrees of yaw kept a likeness of 0.33-0.47, the background
  // a face left behind 0.0-0.36.
  double lookLeast = 0.3;
  // The look compares only the grid cells inside the picture both at the
  // start and now; with fewer than this many (half of the 12 x 12 grid) it
  // tells nothing either way. A face drifting past the picture's edge read
  // as unlike itself when the cells outside counted as a miss (shell-held,
  // edge frames on the face 0.667 -> 0.914).
  uint32_t lookLeastCells = 72;
  // Grey-level variance a cell below which a region is flat: a flat start
  // tells nothing, a flat region now (a cover, a plain wall) has no look
  // of a face.
  double lookFlatVariance = 4.0;
  // The own evidence holds a fit beyond faceErrorLimit without the search
  // only while the tracked pitch is within this (radians, 24 degrees: the
  // tracker is asked to hold +-20, and its pitch ran to 21.4 on the
  // development recall clips). Beyond it a small face's fit holds the
  // pose but its square slides off the face.
  float holdPitch = 0.42f;

  // --- Confirmation and motion. ---
  // Once the watch has seen a track's face this many times (at the
  // search's own threshold) the track is confirmed: its checks ask at
  // verifyThreshold, and while its own evidence holds and it has moved it
  // bears confirmedWatchMissesToLose checks without a face. On the
  // development clips the verification saw London faces on 96-100 % of
  // the near-frontal checks of a track (longest run without a face: 2
  // checks; a painted face the search finds poorly: 10), and a false hit
  // on a crowd it had confirmed on 32 % (a run of 20): a false hit fits
  // its own background as well as any face, so the search's silence must
  // still end it.
  uint32_t confirmSightings = 2;
  // The search's least score on a confirmed track's square: it is asked
  // whether the square holds a face at all, turned upright by the tracked
  // tilt and at the tracked size (the upright search at its own 0.5 found
  // the same faces in 5-100 % of the frames).
  double verifyThreshold = 0.3;
  // A track counts as moved once its pose has turned movedTurn radians
  // from the start on some axis (and as turned), its square's centre has
  // shifted movedShift of the start side or its side has changed by
  // movedSize. On the development clips false hits on crowds stayed
  // within 8.3 degrees, 0.06 and 0.04 of their start; a painted face the
  // search finds poorly, at half the usual motion, had shifted 0.10-0.36
  // when the search had missed it six times.
  float movedTurn = 0.17f;
  double movedShift = 0.08;
  double movedSize = 0.08;

  // --- The watch. ---
  // Every watchInterval frames, while the head is turned less than
  // watchTurn radians either way (where the search finds nine faces in
  // ten on the development clips), the face search is asked about the
  // tracked square; watchMissesToLose such checks in a row without a face
  // end the track (confirmedWatchMissesToLose on a confirmed track that
  // has moved, or one not confirmed that has turned, while its own
  // evidence holds). The search's false hits that started tracks on
  // backgrounds and crowds of small faces were seen again in 1-6 % of
  // their frames; the faces it finds at all, in 70-95 % (painted faces it
  // finds poorly, 7-35 %). Held set: face-free frames tracked 0 of 3,900
  // with the arm's-length window, tracked frames off the face 0.42 ->
  // 0.32 %. A watchInterval of 0 asks every frame, as 1 does.
  uint32_t watchInterval = 3;
  float watchTurn = 0.26f;
  uint32_t watchMissesToLose = 6;
  uint32_t confirmedWatchMissesToLose = 10;
  // The watch does not ask about a confirmed track's square with less of
  // it than this inside the picture while the track's own evidence holds:
  // the search finds no face cut by the edge (shell-held, edge frames on
  // the face 0.667 -> 0.914 with the look's rule above).
  double watchInPicture = 0.9;
  // An eye line tilted further than this (degrees) is no face's tilt: the
  // search is then asked about the square upright.
  double searchTiltMost = 90.0;

  // --- A start. ---
  // The search's score a start needs on the square the start fit found
  // (its own threshold is 0.5). On the development clips, starting from
  // 0.5 let false hits on a face-free clip start tracks seen in 18 frames
  // through the arm's-length window (none from 0.6) at the cost of later
  // starts on painted faces the search finds barely (visible frames on the
  // face 0.854 against 0.839).
  double startScore = 0.6;
  // The score a start retried on the search's own eyes needs there: a
  // false hit of the search is its own best square, where the located
  // features of a face the search found put the model elsewhere (at 0.6 a
  // retry started a false track on a background).
  double retryStartScore = 0.75;
  // The fitted eye distance against the detection's: a start's model must
  // land on the face the search found (the real recording's inset was
  // tracked in 23.7 % of its frames on a start whose eyes were 47 px apart
  // for a 20 px face; refused since).
  double startSizeLeast = 0.75;
  double startSizeMost = 1.33;
  // The fitted square's side within the sizes the search holds, with the
  // slack of a fit.
  double startFaceSizeLeast = 0.8;
  double startFaceSizeMost = 1.25;
  // A start whose patch's face/no-face score (presence_score.h) is below
  // this is refused. On the development clips it ended the false starts
  // on face-free pictures the search took; at -3 it also took a face in a
  // yaw sweep some frames late.
  double presenceStartLeast = -5.0;
  // A new start whose patch reads less like a face than this is held back,
  // and the search runs again on the next frame: the start is taken there
  // when the search finds a face at the same place (within the take-up's
  // reach). The search's false hits on a panning picture come and go (on a
  // development clip one was found in frames 9, 11, 14 and 30 and not in
  // between), where the search, asked about the square of a track it had
  // started on a face, saw the face again in both of the next two frames
  // in 120 of 133 starts. On the development clips this ended the tracks
  // started on a face-free pan, beside a painted face and on the
  // background a turning face left (their patches read -3.4 to -2.4); at
  // 0 it also held back faces in yaw sweeps until a later search.
  double presenceSureStart = -2.0;
  // A face the search finds in the frame a track ended is taken up again
  // when its square lies within takeUpShift sides of the ended track's
  // square and its side within takeUpSizeLeast .. takeUpSizeMost of that
  // square's. On shell-dev faces taken up so lay within 0.22 sides at
  // 0.67-1.27 of the size (a face turned 25 degrees reads smaller to the
  // search than to the fit); a hit of the search on the background a face
  // sliding out of the picture left behind, at 1.7. Forbidden losses on
  // shell-held with the default window 26 -> 10.
  double takeUpShift = 0.5;
  double takeUpSizeLeast = 0.6;
  double takeUpSizeMost = 1.5;

  // --- The patch the face/no-face score reads (presence_score.h). ---
  // Less of the patch than this inside the picture tells nothing; a patch
  // flatter than presenceFlat (grey levels' standard deviation) shows no
  // face. The built-in model was trained on patches cut so (tools/presence).
  double presenceLeastInside = 0.75;
  double presenceFlat = 2.0;
};

class CTrackPolicy {
public:
  using Params = TrackPolicyParams;

  // Every field of Params by its name, for tools and tests that set them at
  // run time.
  struct ParamField {
    const char* name;
    std::variant<int32_t Params::*, uint32_t Params::*, float Params::*, double Params::*> member;
  };
  static const ParamField* ParamFields(size_t* count);
  // The names, comma-separated, for messages.
  static std::string ParamNames();
  // "NAME=VALUE": true with the field set; false with *error saying why
  // (unknown name: with the list of names; a value that is not a finite
  // number of the field's type and range), params unchanged.
  static bool SetParam(Params& params, std::string_view assignment, std::string* error);
  // A field's value by its name, widened to double; false for an unknown
  // name.
  static bool ParamValue(const Params& params, std::string_view name, double* value);

  // The look of a face: the tracked square on a grid of this many cells a
  // side along the eye line. What a look gives when it cannot tell (a square
  // mostly outside the picture, a flat start): it then weakens nothing.
  static constexpr uint32_t kLookCells = 12;
  static constexpr double kLookUnknown = 1.0;

  // What the checks keep of one track; a start makes it afresh.
  struct State {
    uint32_t faceMisses = 0;   // frames in a row that failed the face check
    uint32_t watchFrames = 0;  // frames since the watch last asked
    uint32_t watchMisses = 0;  // the watch's checks in a row without a face
    uint32_t sightings = 0;    // the watch's checks that saw the face
    bool ownEvidence = true;   // of the frame last checked
    float fitLevel = 0.0f;     // the running fit level; 0 until the first fitted frame
    bool moved = false;        // since the start (movedTurn, movedShift, movedSize)
    bool turned = false;       // moved by turning (movedTurn) on some axis
    bool endedByWatch = false;
    // Where the track started: the tracked square, the pose, and the look
    // (hasLook false: none).
    FaceSquare startSquare{};
    float startPose[6] = {};
    bool hasLook = false;
    float startLook[kLookCells * kLookCells] = {};
    // Angles carried over from a track this one continues: yaw, pitch,
    // roll (radians, as published).
    float carried[3] = {0.0f, 0.0f, 0.0f};
  };

  enum class StartVerdict : uint8_t {
    kTake,      // the track starts
    kHoldBack,  // the patch reads faintly as a face: not yet, unless seen again at the same place
    kRefuse,    // no face where the start fit landed
  };
  enum class FrameVerdict : uint8_t {
    kKeep,
    kEndFit,        // the rigid phase's own loss test
    kEndFaceCheck,  // faceMissesToLose frames in a row without a face in the fit
    kEndWatch,      // the watch's checks in a row without a face, the fit still holding
  };

  // One start attempt, as the start fit left it. The scores are asked only
  // when the verdict needs them, in this order: sizes, patch, search.
  struct StartEvidence {
    double fittedEyes = 0.0;    // eye distance of the fitted model turned to face the camera
    double detectedEyes = 0.0;  // eye distance of the search's face
    double side = 0.0;          // the fitted square's side
    bool searchAvailable = false;
    uint32_t leastFace = 0;  // the sizes the search holds
    uint32_t mostFace = 0;
    std::function<double()> presence;  // the patch's score; kPresenceUnknown when it cannot tell or is off
    std::function<double()> searchScore;  // the search's score on the fitted square
    bool retry = false;       // tried again on the search's own eyes
    bool takeUp = false;      // the face of a track that ended in this frame
    bool seenBefore = false;  // held back in the last frame's search at this place
  };

  // One tracked frame after the rigid phase. Asked only when the verdict
  // needs them.
  struct FrameEvidence {
    bool fitLost = false;  // the rigid phase's own loss test
    int32_t fitError = 0;
    const float* pose = nullptr;  // the six pose values (PoseIndex), without carried angles
    bool searchAvailable = false;
    double searchThreshold = 0.0;            // the search's own
    std::function<double()> drift;           // the landmarks from the pose, in eye distances
    std::function<double()> look;            // likeness of the face the track started on
    std::function<double(double)> search;    // the search's score on the tracked square at a least score
    std::function<double()> squareInPicture;  // share of the tracked square inside the picture
    std::function<FaceSquare()> square;      // the tracked square
  };

  void SetParams(const Params& params) { m_params = params; }
  const Params& GetParams() const { return m_params; }
  const State& GetState() const { return m_state; }

  // A track starts: the state afresh, with where it starts (look: kLookCells
  // squared cells, null for none).
  void Restart(const FaceSquare& square, const float pose[6], const float* look);
  // Angles of an ended track this one goes on from.
  void CarryAngles(float rotationY, float rotationX, float rotationZ);

  StartVerdict JudgeStart(const StartEvidence& evidence) const;
  // Whether a face the search found lies within the take-up's reach of a
  // square (centre and side; working pixels, as the search's).
  static bool WithinReach(const Params& params, const FaceCandidate& candidate, double centerX, double centerY,
                          double side);

  // One tracked frame: the face check, then the watch.
  FrameVerdict JudgeFrame(const FrameEvidence& evidence);
  // The two steps of JudgeFrame. CheckFace: true while the tracked square
  // still holds a face in the pose found (the fit error within
  // faceErrorLimit, or within faceErrorHardLimit with the face search
  // seeing a face there or, on a confirmed, moved track within holdPitch,
  // the track's own evidence holding; and the landmarks within
  // landmarkDriftLimit), or fewer than faceMissesToLose frames in a row
  // failed. Watch: false when the search has seen no face on enough
  // near-frontal checks in a row.
  bool CheckFace(const FrameEvidence& evidence);
  bool Watch(const FrameEvidence& evidence);

  bool Confirmed() const { return m_state.sightings >= m_params.confirmSightings; }
  bool Moved() const { return m_state.moved; }
  bool OwnEvidence() const { return m_state.ownEvidence; }
  uint32_t FaceMisses() const { return m_state.faceMisses; }
  uint32_t WatchMisses() const { return m_state.watchMisses; }
  // Whether the last track ended because the watch's checks saw no face
  // (its fit still held).
  bool EndedByWatch() const { return m_state.endedByWatch; }
  // One rotation of the pose (POSE_ROT_Y, POSE_ROT_X or POSE_ROT_Z) with the
  // carried angle added; other pose values as they are.
  float Angle(const float pose[6], uint32_t axis) const;
  bool WithinHoldPitch(const float pose[6]) const;

private:
  // What a track has earned, from the four facts: confirmed, moved, turned,
  // and its own evidence holding (as they stand when asked).
  struct Standing {
    bool verifyLow;      // the search asked at verifyThreshold
    bool holdUnseen;     // a fit beyond faceErrorLimit held without the search (within holdPitch)
    bool longWatch;      // confirmedWatchMissesToLose checks
    bool skipCutSquare;  // a square cut by the picture's edge not asked about
  };
  Standing StandingNow() const;
  double SearchScore(const FrameEvidence& evidence) const;
  void NoteMotion(const FrameEvidence& evidence);

  Params m_params;
  State m_state;
};

inline constexpr CTrackPolicy::Params kTrackPolicyDefaults{};
