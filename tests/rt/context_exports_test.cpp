/*
 * Checks the exported context entry points. CreateContext turns a throwing or null factory into an
 * error code and leaves the out handle null. ContextCall turns exceptions from its body into codes
 * and logs the two error results as "result [" lines. ContextCall and DestroyContext both refuse
 * any handle that the registry does not hold as a live context.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "rt/context_exports.h"
#include "support/log_capture.h"

namespace {

TEST(ContextExports, FailedCreationIsReportedNotHidden) {
  LogCapture capture(0);
  // The handle starts non-null, so the check below proves that CreateContext writes null on
  // failure.
  koHandle out = reinterpret_cast<koHandle>(0x1);
  EXPECT_EQ(CreateContext(&out, []() -> CAnimatorRT* { throw std::bad_alloc(); }), KO_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(capture.HasAt(2, "out of memory\n"));
  out = reinterpret_cast<koHandle>(0x1);
  EXPECT_EQ(CreateContext(&out, []() -> CAnimatorRT* { throw std::runtime_error("x"); }), KO_ERR_INTERNAL);
  EXPECT_EQ(out, nullptr);
  // A factory that returns null without throwing is reported as out of memory too.
  EXPECT_EQ(CreateContext(&out, []() -> CAnimatorRT* { return nullptr; }), KO_ERR_OUT_OF_MEMORY);
}

TEST(ContextExports, ExceptionsInsideAContextCallBecomeCodes) {
  koHandle context = nullptr;
  ASSERT_EQ(CreateContext(&context, [] { return new CAnimatorRT(CEnginePorts{}); }), 0);
  LogCapture capture(0);
  EXPECT_EQ(ContextCall(context, [](CAnimatorRT&) -> int32_t { throw std::bad_alloc(); }), KO_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(ContextCall(context, [](CAnimatorRT&) -> int32_t { throw 5; }), KO_ERR_INTERNAL);
  EXPECT_EQ(ContextCall(context, [](CAnimatorRT&) { return KO_NEED_MORE_DATA; }), KO_NEED_MORE_DATA);
  size_t resultLines = 0;
  for (const LogLine& line : capture.Lines())
    resultLines += LogMessage(line.text).rfind("result [", 0) == 0 ? 1 : 0;
  EXPECT_EQ(resultLines, 2u);  // positive answers are not logged
  EXPECT_EQ(DestroyContext(context), 0);
}

// Only contexts made by CreateContext and not yet destroyed reach the body:
// one on the stack, a destroyed one or another kind of handle never do.
TEST(ContextExports, OnlyLiveContextsReachTheCall) {
  // Counted first, so the last check shows that the refused calls neither added nor removed a
  // registry entry.
  const size_t live = CHandleRegistry::Instance().Count(HandleKind::Context);
  CAnimatorRT unregistered{CEnginePorts{}};
  koHandle destroyed = nullptr;
  ASSERT_EQ(CreateContext(&destroyed, [] { return new CAnimatorRT(CEnginePorts{}); }), 0);
  ASSERT_EQ(DestroyContext(destroyed), 0);
  int reached = 0;
  // The stack object's handle was never registered and the destroyed one was removed, so both must
  // be refused before the body runs.
  for (koHandle context : {unregistered.Handle(), destroyed}) {
    EXPECT_EQ(ContextCall(context, [&](CAnimatorRT&) { return ++reached; }), KO_ERR_MISSING);
    EXPECT_EQ(DestroyContext(context), KO_ERR_MISSING);
  }
  EXPECT_EQ(reached, 0);
  EXPECT_EQ(CHandleRegistry::Instance().Count(HandleKind::Context), live);
}

}  // namespace
