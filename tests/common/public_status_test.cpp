// The one translation of the renderer's and the package reader's answers
// into the codes of the exported interface.
#include <gtest/gtest.h>

#include "common/public_status.h"

namespace {

// Renderer answers map into one block of codes: Ok gives 0, and the others take consecutive
// negative codes from -10302 to -10307.
TEST(PublicStatus, RendererAnswers) {
  struct Case {
    RendererStatus status;
    int32_t code;
  } cases[] = {{RendererStatus::Ok, 0},           {RendererStatus::BadArgument, -10302},
               {RendererStatus::NotReady, -10303}, {RendererStatus::BadValue, -10304},
               {RendererStatus::OutOfMemory, -10305}, {RendererStatus::Failed, -10306},
               {RendererStatus::NoFormat, -10307}};
  // The streamed code names the row that failed.
  for (const Case& c : cases) EXPECT_EQ(PublicStatus(c.status), c.code) << c.code;
}

// Package answers keep the reader's own codes with no renderer offset, so NoMemory stays -12 and
// BadBlob stays -2407.
TEST(PublicStatus, PackageAnswersPassAsTheInterfaceDefinesThem) {
  struct Case {
    PackageStatus status;
    int32_t code;
  } cases[] = {{PackageStatus::Ok, 0},
               {PackageStatus::NoMemory, -12},
               {PackageStatus::BadArgument, -22},
               {PackageStatus::NullBlock, -1001},
               {PackageStatus::BadDirectory, -2401},
               {PackageStatus::BadModel, -2403},
               {PackageStatus::BadTexture, -2404},
               {PackageStatus::BadDescription, -2405},
               {PackageStatus::MissingCharacter, -2406},
               {PackageStatus::BadBlob, -2407}};
  for (const Case& c : cases) EXPECT_EQ(PublicStatus(c.status), c.code) << c.code;
}

TEST(PublicStatus, ARefusedBlobAnswersWithTheReadersCode) {
  // A renderer BadPackage answer is replaced by the reader's status, so a refused blob reports
  // -2407.
  EXPECT_EQ(PublicStatus(RendererStatus::BadPackage, PackageStatus::BadBlob), -2407);
  // In any other case the renderer's status decides, even when the reader answered Ok.
  EXPECT_EQ(PublicStatus(RendererStatus::BadValue, PackageStatus::Ok), -10304);
  EXPECT_EQ(PublicStatus(RendererStatus::Ok, PackageStatus::Ok), 0);
}

}  // namespace
