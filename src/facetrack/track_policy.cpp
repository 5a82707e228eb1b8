#include "facetrack/track_policy.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "facetrack/pose_fitting.h"
#include "facetrack/presence_score.h"

namespace {

using Params = CTrackPolicy::Params;

// Every field of Params, in its order.
const CTrackPolicy::ParamField kFields[] = {
    {"faceErrorLimit", &Params::faceErrorLimit},
    {"faceErrorHardLimit", &Params::faceErrorHardLimit},
    {"landmarkDriftLimit", &Params::landmarkDriftLimit},
    {"faceMissesToLose", &Params::faceMissesToLose},
    {"fitJump", &Params::fitJump},
    {"fitLevelFloor", &Params::fitLevelFloor},
    {"fitLevelRate", &Params::fitLevelRate},
    {"lookLeast", &Params::lookLeast},
    {"lookLeastCells", &Params::lookLeastCells},
    {"lookFlatVariance", &Params::lookFlatVariance},
    {"holdPitch", &Params::holdPitch},
    {"confirmSightings", &Params::confirmSightings},
    {"verifyThreshold", &Params::verifyThreshold},
    {"movedTurn", &Params::movedTurn},
    {"movedShift", &Params::movedShift},
    {"movedSize", &Params::movedSize},
    {"watchInterval", &Params::watchInterval},
    {"watchTurn", &Params::watchTurn},
    {"watchMissesToLose", &Params::watchMissesToLose},
    {"confirmedWatchMissesToLose", &Params::confirmedWatchMissesToLose},
    {"watchInPicture", &Params::watchInPicture},
    {"searchTiltMost", &Params::searchTiltMost},
    {"startScore", &Params::startScore},
    {"retryStartScore", &Params::retryStartScore},
    {"startSizeLeast", &Params::startSizeLeast},
    {"startSizeMost", &Params::startSizeMost},
    {"startFaceSizeLeast", &Params::startFaceSizeLeast},
    {"startFaceSizeMost", &Params::startFaceSizeMost},
    {"presenceStartLeast", &Params::presenceStartLeast},
    {"presenceSureStart", &Params::presenceSureStart},
    {"takeUpShift", &Params::takeUpShift},
    {"takeUpSizeLeast", &Params::takeUpSizeLeast},
    {"takeUpSizeMost", &Params::takeUpSizeMost},
    {"presenceLeastInside", &Params::presenceLeastInside},
    {"presenceFlat", &Params::presenceFlat},
};

const CTrackPolicy::ParamField* FindField(std::string_view name) {
  for (const CTrackPolicy::ParamField& field : kFields)
    if (name == field.name) return &field;
  return nullptr;
}

// The whole text as a finite number, or as an integer of the range given.
bool ParseReal(const std::string& text, double* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

bool ParseInteger(const std::string& text, long long least, long long most, long long* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end != text.c_str() + text.size() || errno == ERANGE || value < least || value > most) return false;
  *out = value;
  return true;
}

}  // namespace

const CTrackPolicy::ParamField* CTrackPolicy::ParamFields(size_t* count) {
  *count = std::size(kFields);
  return kFields;
}

std::string CTrackPolicy::ParamNames() {
  std::string names;
  for (const ParamField& field : kFields) {
    if (!names.empty()) names += ", ";
    names += field.name;
  }
  return names;
}

bool CTrackPolicy::SetParam(Params& params, std::string_view assignment, std::string* error) {
  const size_t equals = assignment.find('=');
  const std::string name(assignment.substr(0, equals));
  const ParamField* field = equals == std::string_view::npos ? nullptr : FindField(name);
  if (field == nullptr) {
    if (error != nullptr) *error = "unknown parameter '" + name + "'; the parameters: " + ParamNames();
    return false;
  }
  const std::string text(assignment.substr(equals + 1));
  bool ok = false;
  if (const auto* m = std::get_if<int32_t Params::*>(&field->member)) {
    long long v = 0;
    ok = ParseInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), &v);
    if (ok) params.*(*m) = static_cast<int32_t>(v);
  } else if (const auto* m = std::get_if<uint32_t Params::*>(&field->member)) {
    long long v = 0;
    ok = ParseInteger(text, 0, std::numeric_limits<uint32_t>::max(), &v);
    if (ok) params.*(*m) = static_cast<uint32_t>(v);
  } else if (const auto* m = std::get_if<float Params::*>(&field->member)) {
    double v = 0.0;
    ok = ParseReal(text, &v) && std::fabs(v) <= std::numeric_limits<float>::max();
    if (ok) params.*(*m) = static_cast<float>(v);
  } else if (const auto* m = std::get_if<double Params::*>(&field->member)) {
    double v = 0.0;
    ok = ParseReal(text, &v);
    if (ok) params.*(*m) = v;
  }
  if (!ok && error != nullptr) *error = "bad value '" + text + "' for " + name;
  return ok;
}

bool CTrackPolicy::ParamValue(const Params& params, std::string_view name, double* value) {
  const ParamField* field = FindField(name);
  if (field == nullptr) return false;
  std::visit([&](auto member) { *value = static_cast<double>(params.*member); }, field->member);
  return true;
}

void CTrackPolicy::Restart(const FaceSquare& square, const float pose[6], const float* look) {
  m_state = State{};
  m_state.startSquare = square;
  std::memcpy(m_state.startPose, pose, sizeof(m_state.startPose));
  m_state.hasLook = look != nullptr;
  if (look != nullptr) std::memcpy(m_state.startLook, look, sizeof(m_state.startLook));
}

void CTrackPolicy::CarryAngles(float rotationY, float rotationX, float rotationZ) {
  m_state.carried[0] = rotationY;
  m_state.carried[1] = rotationX;
  m_state.carried[2] = rotationZ;
}

float CTrackPolicy::Angle(const float pose[6], uint32_t axis) const {
  switch (axis) {
    case POSE_ROT_Y: return pose[axis] + m_state.carried[0];
    case POSE_ROT_X: return pose[axis] + m_state.carried[1];
    case POSE_ROT_Z: return pose[axis] + m_state.carried[2];
    default: return pose[axis];
  }
}

bool CTrackPolicy::WithinHoldPitch(const float pose[6]) const {
  return std::fabs(Angle(pose, POSE_ROT_X)) < m_params.holdPitch;
}

CTrackPolicy::StartVerdict CTrackPolicy::JudgeStart(const StartEvidence& e) const {
  const Params& p = m_params;
  // The start fit must land on the face the search found, at its size.
  if (!(e.fittedEyes >= p.startSizeLeast * e.detectedEyes && e.fittedEyes <= p.startSizeMost * e.detectedEyes))
    return StartVerdict::kRefuse;
  double presence = kPresenceUnknown;
  if (e.searchAvailable) {
    // Within the sizes the search holds, with the slack of a fit.
    if (!(e.side >= p.startFaceSizeLeast * e.leastFace && e.side <= p.startFaceSizeMost * e.mostFace))
      return StartVerdict::kRefuse;
    // The patch's face/no-face score (after the size, which costs nothing,
    // and before the search, which costs more): the search's false hits on
    // pictures (a panning background, a poster) start tracks whose fit is
    // as good as a face's, and a track once started is ended only by the
    // watch, many frames later. A patch mostly outside the picture tells
    // nothing.
    presence = e.presence();
    if (presence != kPresenceUnknown && presence < p.presenceStartLeast) return StartVerdict::kRefuse;
    if (!(e.searchScore() >= (e.retry ? p.retryStartScore : p.startScore))) return StartVerdict::kRefuse;
  }
  // A faint patch waits for the next frame's search, unless that search
  // already held it back here; a face taken up goes on at once.
  if (!e.takeUp && presence < p.presenceSureStart && !e.seenBefore) return StartVerdict::kHoldBack;
  return StartVerdict::kTake;
}

bool CTrackPolicy::WithinReach(const Params& params, const FaceCandidate& candidate, double centerX, double centerY,
                               double side) {
  return std::hypot(candidate.centerX - centerX, candidate.centerY - centerY) < params.takeUpShift * side &&
         candidate.side >= params.takeUpSizeLeast * side && candidate.side <= params.takeUpSizeMost * side;
}

CTrackPolicy::Standing CTrackPolicy::StandingNow() const {
  const bool confirmed = Confirmed(), own = m_state.ownEvidence, moved = m_state.moved;
  Standing standing{};
  // A track that has not moved since it started is asked as a new face is:
  // nothing about it should hide it from the search (a face the search
  // misses is tilted, nodding, turned, shrinking or moving; a false hit on
  // a still picture stays put).
  standing.verifyLow = confirmed && moved;
  standing.holdUnseen = confirmed && moved && own;
  // A face that nods or turns from its first frames may never have been
  // seen twice: a track not confirmed gets the longer watch once it has
  // turned (a false hit on a panning picture shifts, but does not turn).
  standing.longWatch = own && (confirmed ? moved : m_state.turned);
  // The search sees no face cut by the picture's edge: while a confirmed
  // track's own evidence holds, such a check tells nothing (a face that
  // leaves the picture takes the fit away and ends the track in the face
  // check).
  standing.skipCutSquare = confirmed && own;
  return standing;
}

double CTrackPolicy::SearchScore(const FrameEvidence& e) const {
  if (!e.searchAvailable) return 0.0;
  return e.search(StandingNow().verifyLow ? m_params.verifyThreshold : e.searchThreshold);
}

CTrackPolicy::FrameVerdict CTrackPolicy::JudgeFrame(const FrameEvidence& e) {
  // The rigid phase ends a track only above its loss threshold, which a fit
  // to the background behind a face that has gone stays under; the face
  // check ends it there too.
  FrameVerdict verdict = FrameVerdict::kKeep;
  if (e.fitLost) verdict = FrameVerdict::kEndFit;
  else if (!CheckFace(e)) verdict = FrameVerdict::kEndFaceCheck;
  else if (!Watch(e)) verdict = FrameVerdict::kEndWatch;
  if (verdict != FrameVerdict::kKeep) m_state.endedByWatch = verdict == FrameVerdict::kEndWatch;
  return verdict;
}

bool CTrackPolicy::CheckFace(const FrameEvidence& e) {
  const Params& p = m_params;
  State& s = m_state;
  const bool landmarksAgree = e.drift() <= p.landmarkDriftLimit;
  // The track's own evidence: the fit near the level it has kept, and the
  // region still like the face the track started on.
  const float level = std::max(s.fitLevel, p.fitLevelFloor);
  const bool fitKept = s.fitLevel == 0.0f || static_cast<float>(e.fitError) <= p.fitJump * level;
  s.ownEvidence = landmarksAgree && fitKept && e.look() >= p.lookLeast;
  bool holds = false;
  if (!landmarksAgree || e.fitError > p.faceErrorHardLimit) {
    holds = false;
  } else if (e.fitError <= p.faceErrorLimit || (StandingNow().holdUnseen && WithinHoldPitch(e.pose))) {
    holds = true;
  } else if (e.searchAvailable && SearchScore(e) > 0.0) {
    holds = true;
  }
  if (holds) {
    // The level follows the fit while the track's evidence holds (a turn,
    // a nod, a face that shrinks); a face that leaves leaves it where the
    // face had it.
    if (s.ownEvidence || s.fitLevel == 0.0f)
      s.fitLevel = s.fitLevel == 0.0f ? static_cast<float>(e.fitError)
                                      : s.fitLevel + p.fitLevelRate * (static_cast<float>(e.fitError) - s.fitLevel);
    s.faceMisses = 0;
    return true;
  }
  return ++s.faceMisses < p.faceMissesToLose;
}

void CTrackPolicy::NoteMotion(const FrameEvidence& e) {
  State& s = m_state;
  if (s.moved && s.turned) return;
  for (const uint32_t axis : {POSE_ROT_Y, POSE_ROT_Z, POSE_ROT_X}) {
    if (std::fabs(e.pose[axis] - s.startPose[axis]) >= m_params.movedTurn) s.moved = s.turned = true;
  }
  if (!(s.startSquare.side > 0.0)) return;
  const FaceSquare square = e.square();
  const double shift = std::hypot(square.centerX - s.startSquare.centerX, square.centerY - s.startSquare.centerY);
  if (shift >= m_params.movedShift * s.startSquare.side ||
      std::fabs(square.side / s.startSquare.side - 1.0) >= m_params.movedSize)
    s.moved = true;
}

bool CTrackPolicy::Watch(const FrameEvidence& e) {
  const Params& p = m_params;
  State& s = m_state;
  NoteMotion(e);
  if (!e.searchAvailable || ++s.watchFrames < p.watchInterval) return true;
  s.watchFrames = 0;
  if (std::fabs(Angle(e.pose, POSE_ROT_Y)) >= p.watchTurn || std::fabs(Angle(e.pose, POSE_ROT_X)) >= p.watchTurn)
    return true;
  if (StandingNow().skipCutSquare && e.squareInPicture() < p.watchInPicture) return true;
  if (SearchScore(e) > 0.0) {
    ++s.sightings;
    s.watchMisses = 0;
  } else {
    ++s.watchMisses;
  }
  return s.watchMisses < (StandingNow().longWatch ? p.confirmedWatchMissesToLose : p.watchMissesToLose);
}
