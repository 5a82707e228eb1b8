/*
 * Evaluates the detector's small networks. Each hidden unit sums runs of consecutive inputs
 * against its weights, and a table-driven odd cubic is applied to each unit and then to their
 * weighted sum. MakeFaceNetLayout builds each kind's run pattern with zeroed weights, and
 * CheckFaceNet accepts a net only if its runs and padded runs obey that pattern's rules.
 * InitNetBuffers carves one aligned block into the areas the groups share. EvaluateFaceNet clears
 * padding lanes, then uses either the exact runs or the four-aligned padded runs.
 */
#include "facedetect/detector_networks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/imaging.h"

namespace {

constexpr uint32_t RoundUp4(uint32_t n) { return (n + 3) & ~3u; }

}  // namespace

// Picks segment floor(|x| x segmentsPerUnit), evaluates its cubic in |x| itself (not the offset
// within the segment) and restores the sign; e.g. with 4 segments per unit, x = -0.6 gives scaled
// 2.4, coefficients 8..11 and the negated cubic.
double NetActivation(float x, float segmentsPerUnit, uint32_t segmentCount, const float* coefficients) {
  const bool negative = x < 0.0f;  // NaN counts as positive
  const double a = std::fabs(static_cast<double>(x));
  const double scaled = a * segmentsPerUnit;
  // Beyond the table (and for NaN) the result is the sign itself.
  if (!(scaled < static_cast<double>(segmentCount))) return negative ? -1.0 : 1.0;
  const float* c = coefficients + 4 * static_cast<uint32_t>(scaled);
  const double v = ((a * c[3] + c[2]) * a + c[1]) * a + c[0];
  return negative ? -v : v;
}

double NetActivation(float x) {
  return NetActivation(x, ActivationTable.segmentsPerUnit, ActivationTable.segmentCount,
                       &ActivationTable.coefficients[0][0]);
}

double EvaluateNet(float* hidden, const float* weights, const float* outWeights, const float* input,
                   const NetConnection* runs, uint32_t hiddenUnits, uint32_t hiddenCapacity, uint32_t runCount) {
  // A null pointer, no units, too many units, no runs, or a run naming a unit past hiddenUnits
  // gives 0.0; in the last case hidden is left partly summed.
  if (hidden == nullptr || weights == nullptr || outWeights == nullptr || input == nullptr || runs == nullptr)
    return 0.0;
  if (hiddenUnits == 0 || hiddenUnits > hiddenCapacity || runCount == 0) return 0.0;
  std::fill(hidden, hidden + hiddenCapacity, 0.0f);
  // Runs go last to first, each summed from its end in double and rounded to float once per run;
  // float addition depends on order, so this order fixes the rounding.
  for (uint32_t r = runCount; r-- > 0;) {
    const NetConnection& run = runs[r];
    if (run.hiddenUnit >= hiddenUnits) return 0.0;
    const float* w = weights + run.weightOffset;
    const float* in = input + run.inputOffset;
    double sum = 0.0;
    for (uint32_t i = run.length; i-- > 0;) sum += static_cast<double>(w[i]) * in[i];
    hidden[run.hiddenUnit] = static_cast<float>(sum + hidden[run.hiddenUnit]);
  }
  float out = 0.0f;
  for (uint32_t u = hiddenUnits; u-- > 0;) {
    // An exact 0 is skipped, which also silences units without runs.
    if (hidden[u] != 0.0f) out = static_cast<float>(NetActivation(hidden[u]) * outWeights[u] + out);
  }
  return NetActivation(out);
}

// The eye kinds share one shape and the band kinds another; an unknown kind gets an all-zero
// shape, against which any run fails CheckFaceNet.
FaceNetShape FaceNetShapeOf(FaceNetKind kind) {
  switch (kind) {
    case FaceNetKind::Coarse: return {64, 16, 16, 16, 1024};
    case FaceNetKind::EyeLeft:
    case FaceNetKind::EyeRight: return {64, 8, 16, 8, 512};
    case FaceNetKind::MouthBand:
    case FaceNetKind::EyeBand: return {160, 8, 16, 8, 1280};
    case FaceNetKind::Bands: return {400, 16, 16, 16, 2560};
    case FaceNetKind::Main: return {400, 64, 64, 372, 4240};
  }
  return {};
}

// A non-owning view, valid only while this FaceNetData lives and its vectors keep their storage.
FaceNet FaceNetData::View() const {
  FaceNet net;
  net.hiddenWeights = hiddenWeights.data();
  net.hiddenWeightCount = static_cast<uint32_t>(hiddenWeights.size());
  net.outWeights = outWeights.data();
  net.runs = runs.data();
  net.paddedRuns = paddedRuns.data();
  net.inputCount = inputCount;
  net.hiddenUnits = hiddenUnits;
  net.outputSlots = static_cast<uint32_t>(outWeights.size());
  net.runCount = static_cast<uint32_t>(runs.size());
  net.paddedRunCount = static_cast<uint32_t>(paddedRuns.size());
  return net;
}

namespace {

// The padded form of a run: back to the multiple of four below its input
// offset, lengthened to the multiple of four that covers it.
NetConnection PaddedRun(const NetConnection& run) {
  // In a layout from MakeFaceNetLayout the added lanes meet zero weights.
  const uint32_t lead = run.inputOffset % 4;
  return {run.inputOffset - lead, run.weightOffset - lead, RoundUp4(lead + run.length), run.hiddenUnit};
}

class CLayoutBuilder {
public:
  explicit CLayoutBuilder(FaceNetData& net) : m_net(net) {}
  // Appends a run with its own block of weights: (input offset mod 4)
  // zeros, the run's weights, zeros up to the next multiple of four.
  void Run(uint32_t unit, uint32_t inputOffset, uint32_t length) {
    const uint32_t lead = inputOffset % 4;
    // The weight offset matches the input offset mod 4: with blockEnd 0, input offset 25 and
    // length 5, weights sit at 1..5, the padded run {24, 0, 8} covers 0..7, and blockEnd moves to
    // 8.
    const NetConnection run = {inputOffset, m_blockEnd + lead, length, unit};
    m_net.runs.push_back(run);
    m_net.paddedRuns.push_back(PaddedRun(run));
    m_blockEnd += RoundUp4(lead + length);
  }
  // One run per window row of the rectangle.
  void Rect(uint32_t unit, uint32_t row0, uint32_t rows, uint32_t col0, uint32_t cols) {
    for (uint32_t r = row0; r < row0 + rows; ++r) Run(unit, r * 20 + col0, cols);
  }
  uint32_t WeightCount() const { return m_blockEnd; }

private:
  FaceNetData& m_net;
  uint32_t m_blockEnd = 0;
};

// The retinal fields of the main network.
void MainLayout(CLayoutBuilder& b) {
  // Units 0-3 see 10 x 10 quadrants and units 4-19 the sixteen 5 x 5 blocks, rows 15-19 first;
  // units 20-31 and 52-63 get identical runs, and units 32-51 get none.
  const uint32_t quadrants[4][2] = {{10, 0}, {10, 10}, {0, 0}, {0, 10}};
  for (uint32_t u = 0; u < 4; ++u) b.Rect(u, quadrants[u][0], 10, quadrants[u][1], 10);
  const uint32_t blockRows[4] = {15, 10, 5, 0};
  for (uint32_t u = 4; u < 20; ++u) b.Rect(u, blockRows[(u - 4) / 4], 5, 5 * ((u - 4) % 4), 5);
  const uint32_t starts[6] = {15, 12, 9, 6, 3, 0};
  for (uint32_t base : {20u, 52u}) {
    // Full-width stripes of five rows are one run of 100 each.
    for (uint32_t k = 0; k < 6; ++k) b.Run(base + k, starts[k] * 20, 100);
    // Stripes five columns wide over all 20 rows, one run per row.
    for (uint32_t k = 0; k < 6; ++k) b.Rect(base + 6 + k, 0, 20, starts[k], 5);
  }
}

}  // namespace

FaceNetData MakeFaceNetLayout(FaceNetKind kind) {
  const FaceNetShape shape = FaceNetShapeOf(kind);
  FaceNetData net;
  net.inputCount = shape.inputs;
  net.hiddenUnits = shape.hiddenUnits;
  CLayoutBuilder b(net);
  if (kind == FaceNetKind::Main) {
    // The main blocks come to 40 x 12 + 80 x 8 + 12 x 100 + 240 x 8 = 4240 weights.
    MainLayout(b);
  } else if (kind == FaceNetKind::Bands) {
    // Units 0-7 see window rows 0-7, units 8-15 rows 12-19.
    for (uint32_t u = 0; u < 16; ++u) b.Run(u, u < 8 ? 0 : 240, 160);
  } else {
    for (uint32_t u = 0; u < shape.hiddenUnits; ++u) b.Run(u, 0, shape.inputs);
  }
  net.hiddenWeights.assign(b.WeightCount(), 0.0f);
  net.outWeights.assign(shape.outputSlots, 0.0f);
  return net;
}

bool CheckFaceNet(const FaceNet& net, FaceNetKind kind) {
  const FaceNetShape shape = FaceNetShapeOf(kind);
  if (net.hiddenWeights == nullptr || net.outWeights == nullptr || net.runs == nullptr ||
      net.paddedRuns == nullptr)
    return false;
  if (net.inputCount != shape.inputs || net.hiddenUnits != shape.hiddenUnits ||
      net.outputSlots != shape.outputSlots || net.runCount == 0 || net.paddedRunCount != net.runCount)
    return false;
  const uint64_t inputCapacity = RoundUp4(net.inputCount);
  for (uint32_t r = 0; r < net.runCount; ++r) {
    const NetConnection& run = net.runs[r];
    const NetConnection& padded = net.paddedRuns[r];
    if (run.length == 0 || run.hiddenUnit >= net.hiddenUnits) return false;
    // Runs must come grouped by unit in non-decreasing order.
    if (r > 0 && run.hiddenUnit < net.runs[r - 1].hiddenUnit) return false;
    // Sums are widened to 64 bits so a huge offset cannot wrap past the check.
    if (uint64_t{run.inputOffset} + run.length > net.inputCount) return false;
    if (uint64_t{run.weightOffset} + run.length > net.hiddenWeightCount) return false;
    // Keeps the padded weight offset, weightOffset - lead, from wrapping below zero.
    if (run.weightOffset < run.inputOffset % 4) return false;
    const NetConnection expected = PaddedRun(run);
    if (std::memcmp(&padded, &expected, sizeof(expected)) != 0) return false;
    // A padded run may read past inputCount only up to the next multiple of four.
    if (uint64_t{padded.inputOffset} + padded.length > inputCapacity) return false;
    if (uint64_t{padded.weightOffset} + padded.length > net.hiddenWeightCount) return false;
  }
  auto finite = [](const float* v, uint32_t n) {
    return std::all_of(v, v + n, [](float x) { return std::isfinite(x); });
  };
  return finite(net.hiddenWeights, net.hiddenWeightCount) && finite(net.outWeights, net.outputSlots);
}

int InitNetBuffers(NetBuffers* buffers, const NetBufferShapes& shapes) {
  if (buffers == nullptr) return 0;
  *buffers = NetBuffers();
  const NetBufferShape* all[5] = {&shapes.main, &shapes.bands, &shapes.eye, &shapes.band, &shapes.coarse};
  // The reset above means each 0 return leaves buffers empty.
  if (shapes.windowSide == 0 || shapes.windowSide > 4096) return 0;
  for (const NetBufferShape* s : all)
    if (s->inputs == 0 || s->hidden == 0 || s->inputs > (1u << 20) || s->hidden > (1u << 20)) return 0;
  // Full input (also holding the two coordinate tables), the shared hidden
  // area of main and bands, then the part input with each part group's
  // hidden area after its own inputs. Counts in floats, all multiples of 4.
  const uint32_t full = std::max({RoundUp4(shapes.main.inputs), RoundUp4(shapes.bands.inputs),
                                  RoundUp4(2 * shapes.windowSide)});
  const uint32_t sharedHidden = std::max(RoundUp4(shapes.main.hidden), RoundUp4(shapes.bands.hidden));
  uint32_t part = 0;
  for (const NetBufferShape* s : {&shapes.eye, &shapes.band, &shapes.coarse})
    part = std::max(part, RoundUp4(s->inputs) + RoundUp4(s->hidden));
  // The 2^20 caps keep the sum under 2^22 floats, so this 32-bit product stays below 2^24.
  const uint32_t bytes = RoundUp64(4 * (full + sharedHidden + part));
  float* base = static_cast<float*>(AlignedAllocZeroed64(bytes));
  if (base == nullptr) return 0;
  buffers->block = base;
  buffers->blockBytes = bytes;
  // The coordinate tables alias the start of the main and bands input, so filling that input
  // overwrites them.
  buffers->xTable = reinterpret_cast<uint32_t*>(base);
  buffers->yTable = buffers->xTable + shapes.windowSide;
  float* partInput = base + full + sharedHidden;
  auto group = [](float* input, float* hidden, const NetBufferShape& s) {
    return NetBufferGroup{input, hidden, s.inputs, s.hidden, RoundUp4(s.inputs), RoundUp4(s.hidden)};
  };
  // Main and bands share input and hidden areas, and the three part groups share their input, so
  // one group's contents do not survive evaluating another of its set.
  buffers->main = group(base, base + full, shapes.main);
  buffers->bands = group(base, base + full, shapes.bands);
  buffers->eye = group(partInput, partInput + RoundUp4(shapes.eye.inputs), shapes.eye);
  buffers->band = group(partInput, partInput + RoundUp4(shapes.band.inputs), shapes.band);
  buffers->coarse = group(partInput, partInput + RoundUp4(shapes.coarse.inputs), shapes.coarse);
  return 1;
}

void FreeNetBuffers(NetBuffers* buffers) {
  if (buffers == nullptr) return;
  AlignedFree64(&buffers->block);
  *buffers = NetBuffers();
}

void ClearNetPadding(float* input, float* hidden, uint32_t inputCount, uint32_t hiddenCount, uint32_t inputCapacity,
                     uint32_t hiddenCapacity) {
  if (input != nullptr && inputCount < inputCapacity) std::fill(input + inputCount, input + inputCapacity, 0.0f);
  if (hidden != nullptr && hiddenCount < hiddenCapacity)
    std::fill(hidden + hiddenCount, hidden + hiddenCapacity, 0.0f);
}

double EvaluateFaceNet(const FaceNet& net, const NetBufferGroup& group, bool fourLane) {
  // Returns 0.0 when the input exceeds the group's area or there are fewer out weights than hidden
  // lanes.
  if (net.inputCount > group.inputCapacity || net.outputSlots < group.hiddenCapacity) return 0.0;
  // Padded runs read lanes past inputCount; a zero weight times a leftover NaN or infinity would
  // still give NaN.
  ClearNetPadding(group.input, group.hidden, group.inputCount, group.hiddenCount, group.inputCapacity,
                  group.hiddenCapacity);
  if (fourLane) {
    return EvaluateNetSse(group.hidden, net.hiddenWeights, net.outWeights, group.input, net.paddedRuns,
                          net.hiddenUnits, group.hiddenCapacity, net.paddedRunCount);
  }
  return EvaluateNet(group.hidden, net.hiddenWeights, net.outWeights, group.input, net.runs, net.hiddenUnits,
                     group.hiddenCapacity, net.runCount);
}
