// The detector's seven small two-layer networks: connection runs from input
// values to hidden units, tanh(x / 2) from a table of cubic pieces in both
// layers, no bias terms. Two evaluators: a double-precision one over the
// plain runs and a four-lane single-precision one over runs padded to
// multiples of four, which runs with denormals flushed and rounding toward
// zero. They differ only in the last bits of a score.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Hidden unit `hiddenUnit` adds the dot product of `length` inputs from
// `inputOffset` with `length` weights from `weightOffset`.
struct NetConnection {
  uint32_t inputOffset;
  uint32_t weightOffset;
  uint32_t length;
  uint32_t hiddenUnit;
};

// tanh(x / 2) as 354 cubic pieces of |x| (segment k serves k/10 to
// (k+1)/10 and takes |x| itself, not its offset in the segment). The header
// carries what the four-lane form needs: the saturation bound four times,
// segments per unit and bytes of table per unit of |x|.
constexpr uint32_t kActivationSegments = 354;
struct alignas(64) ActivationTableData {
  float saturation[4];
  float segmentsPerUnit;
  float bytesPerUnit;
  uint32_t segmentCount;
  uint32_t reserved[9];
  float coefficients[kActivationSegments][4];
};
static_assert(offsetof(ActivationTableData, coefficients) == 64);
extern const ActivationTableData ActivationTable;

// Table activation of x in double precision: the sign of x (NaN counts as
// positive) times the cubic of segment trunc(|x| 10), or exactly the sign
// beyond the last segment.
double NetActivation(float x, float segmentsPerUnit, uint32_t segmentCount, const float* coefficients);
double NetActivation(float x);
// The four-lane form's activation of one total, with its own control word
// set for the call (flush to zero, round toward zero).
float NetActivationSse(float t);

// The double-precision evaluator: every hidden slot up to the capacity is
// cleared, runs are summed from last to first, units whose sum is exactly 0
// are skipped. 0 without work for null pointers, no runs, hiddenUnits 0 or
// above the capacity, or a run naming a unit beyond hiddenUnits.
double EvaluateNet(float* hidden, const float* weights, const float* outWeights, const float* input,
                   const NetConnection* runs, uint32_t hiddenUnits, uint32_t hiddenCapacity, uint32_t runCount);
// The four-lane evaluator over padded runs (offsets and lengths multiples
// of four; the capacity a multiple of four). It saves the caller's SIMD
// control word, runs with flush-to-zero and round-toward-zero, and puts
// the caller's word back. Every hidden slot is cleared first, so a unit
// without runs contributes nothing whatever the buffer held.
float EvaluateNetSse(float* hidden, const float* weights, const float* outWeights, const float* input,
                     const NetConnection* paddedRuns, uint32_t hiddenUnits, uint32_t hiddenCapacity,
                     uint32_t paddedRunCount);

// One network as built-in data or as a trainer's candidate: hidden weights
// in blocks of four with the padding zeros, output weights (one slot per
// hidden unit and spare slots of 0), the plain and the padded runs, and the
// header counts.
struct FaceNet {
  const float* hiddenWeights = nullptr;
  uint32_t hiddenWeightCount = 0;
  const float* outWeights = nullptr;
  const NetConnection* runs = nullptr;
  const NetConnection* paddedRuns = nullptr;
  uint32_t inputCount = 0;
  uint32_t hiddenUnits = 0;
  uint32_t outputSlots = 0;
  uint32_t runCount = 0;
  uint32_t paddedRunCount = 0;
};

// The seven networks in the order of the search's chain.
enum class FaceNetKind : uint32_t { Coarse, EyeLeft, EyeRight, MouthBand, EyeBand, Bands, Main };
constexpr uint32_t kFaceNetCount = 7;

struct FaceNetShape {
  uint32_t inputs;
  uint32_t hiddenUnits;
  uint32_t outputSlots;
  uint32_t runs;
  uint32_t hiddenWeights;
};
FaceNetShape FaceNetShapeOf(FaceNetKind kind);

// A network that owns its arrays: the fixed layout of one kind with every
// weight 0. Trainers and tests fill the weights: input i of run r has its
// weight at runs[r].weightOffset + i, hidden unit u its output weight at
// outWeights[u].
struct FaceNetData {
  std::vector<float> hiddenWeights;
  std::vector<float> outWeights;
  std::vector<NetConnection> runs;
  std::vector<NetConnection> paddedRuns;
  uint32_t inputCount = 0;
  uint32_t hiddenUnits = 0;
  FaceNet View() const;
};
FaceNetData MakeFaceNetLayout(FaceNetKind kind);

// True when the network can be evaluated safely as `kind`: the header
// counts of the kind, every run inside the inputs, the weights and the
// hidden units and grouped by unit, each padded run the padded form of its
// plain run, and every weight finite.
bool CheckFaceNet(const FaceNet& net, FaceNetKind kind);

// Shapes of the five buffer groups and the window side.
struct NetBufferShape {
  uint32_t inputs;
  uint32_t hidden;
};
struct NetBufferShapes {
  uint32_t windowSide;
  NetBufferShape main, bands, eye, band, coarse;
};
constexpr NetBufferShapes kDetectorBufferShapes = {20, {400, 64}, {400, 16}, {64, 8}, {160, 8}, {64, 16}};

struct NetBufferGroup {
  float* input = nullptr;
  float* hidden = nullptr;
  uint32_t inputCount = 0;
  uint32_t hiddenCount = 0;
  uint32_t inputCapacity = 0;
  uint32_t hiddenCapacity = 0;
};

// One zero-filled 64-byte aligned block for a search call. The window
// resampling tables lie over the start of the full input (they are done
// with before it is written); main and bands share the full input and one
// hidden area; eye, band and coarse share the part input, each with its
// hidden area right after its own inputs. Every area starts on 16 bytes.
struct NetBuffers {
  void* block = nullptr;
  uint32_t blockBytes = 0;
  uint32_t* xTable = nullptr;
  uint32_t* yTable = nullptr;
  NetBufferGroup main, bands, eye, band, coarse;
};
// 1, or 0 (nothing held) when a count is 0 or the block cannot be had.
int InitNetBuffers(NetBuffers* buffers, const NetBufferShapes& shapes);
void FreeNetBuffers(NetBuffers* buffers);
// Zeroes the slots between count and capacity of an input and a hidden area.
void ClearNetPadding(float* input, float* hidden, uint32_t inputCount, uint32_t hiddenCount, uint32_t inputCapacity,
                     uint32_t hiddenCapacity);

// Evaluates `net` on `group` with the chosen evaluator (the padded runs for
// the four-lane one).
double EvaluateFaceNet(const FaceNet& net, const NetBufferGroup& group, bool fourLane);
