#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "rt/context_exports.h"
#include "support/log_capture.h"

namespace {

TEST(ContextExports, FailedCreationIsReportedNotHidden) {
  LogCapture capture(0);
  koHandle out = reinterpret_cast<koHandle>(0x1);
  EXPECT_EQ(CreateContext(&out, []() -> CAnimatorRT* { throw std::bad_alloc(); }), KO_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(capture.HasAt(2, "out of memory\n"));
  out = reinterpret_cast<koHandle>(0x1);
  EXPECT_EQ(CreateContext(&out, []() -> CAnimatorRT* { throw std::runtime_error("x"); }), KO_ERR_INTERNAL);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CreateContext(&out, []() -> CAnimatorRT* { return nullptr; }), KO_ERR_OUT_OF_MEMORY);
}

TEST(ContextExports, ExceptionsInsideAContextCallBecomeCodes) {
  LogCapture capture(0);
  CAnimatorRT context{CEnginePorts{}};
  EXPECT_EQ(ContextCall(context.Handle(), [](CAnimatorRT&) -> int32_t { throw std::bad_alloc(); }),
            KO_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(ContextCall(context.Handle(), [](CAnimatorRT&) -> int32_t { throw 5; }), KO_ERR_INTERNAL);
  EXPECT_EQ(ContextCall(context.Handle(), [](CAnimatorRT&) { return KO_NEED_MORE_DATA; }), KO_NEED_MORE_DATA);
  size_t resultLines = 0;
  for (const LogLine& line : capture.Lines())
    resultLines += LogMessage(line.text).rfind("result [", 0) == 0 ? 1 : 0;
  EXPECT_EQ(resultLines, 2u);  // positive answers are not logged
}

}  // namespace
