#include <gtest/gtest.h>

#include <string>

#include "avatar/avatar_package.h"
#include "package_test_support.h"

namespace {

struct AvatarBlob : ::testing::Test {
  Bytes package;
  CAvatarImagePackage source{FakeDecode};

  void Load(const char* name) {
    package = ReadTestAvatar(name);
    ASSERT_EQ(ReadWithFake(package, "realtime", &source), PackageStatus::Ok);
  }

  Bytes Write(const CAvatarPackage& from) {
    Bytes blob(from.GetBlobSize(), 0xEE);
    COwnedMemoryBlock block(static_cast<uint32_t>(blob.size()));
    EXPECT_EQ(from.WriteBlob(&block), PackageStatus::Ok);
    std::memcpy(blob.data(), block.ConstData(), blob.size());
    return blob;
  }

  static PackageStatus Read(const Bytes& blob, CAvatarImagePackage* into = nullptr) {
    CAvatarImagePackage local(FakeDecode);
    CMemoryBlockRef block(blob.data(), static_cast<uint32_t>(blob.size()));
    return (into != nullptr ? *into : local).ReadBlob(&block);
  }
};

void ExpectSameBlock(const CMemoryBlock& a, const CMemoryBlock& b, const char* what) {
  ASSERT_EQ(a.Size(), b.Size()) << what;
  if (a.Size() != 0) {
    EXPECT_EQ(std::memcmp(a.ConstData(), b.ConstData(), a.Size()), 0) << what;
  }
}

void ExpectSamePackage(const CAvatarImagePackage& a, const CAvatarImagePackage& b) {
  ExpectSameBlock(a.ModelView(), b.ModelView(), "model");
  ExpectSameBlock(a.DescriptionView(), b.DescriptionView(), "description");
  ExpectSameBlock(a.CharacterView(), b.CharacterView(), "character");
  for (uint32_t i = 0; i < kAvatarPartCount; ++i) {
    EXPECT_EQ(a.Part(i).name, b.Part(i).name) << i;
    EXPECT_EQ(a.Part(i).image.Width(), b.Part(i).image.Width()) << i;
    EXPECT_EQ(a.Part(i).image.Height(), b.Part(i).image.Height()) << i;
    ExpectSameBlock(a.Part(i).image.Plane().view, b.Part(i).image.Plane().view, "pixels");
  }
}

TEST_F(AvatarBlob, RoundTripKeepsEverythingAndRewritesIdenticalBytes) {
  for (const char* name : {"minimal.avatar", "two-textures.avatar", "full.avatar"}) {
    CAvatarImagePackage loaded(FakeDecode);
    package = ReadTestAvatar(name);
    ASSERT_EQ(ReadWithFake(package, "realtime", &loaded), PackageStatus::Ok) << name;
    Bytes blob = Write(loaded);
    CAvatarImagePackage back(FakeDecode);
    ASSERT_EQ(Read(blob, &back), PackageStatus::Ok) << name;
    ExpectSamePackage(loaded, back);
    // The read package refers into the blob; writing it again is identical.
    EXPECT_GE(back.ModelView().ConstData(), blob.data());
    EXPECT_LT(back.ModelView().ConstData(), blob.data() + blob.size());
    EXPECT_EQ(Write(back), blob) << name;
  }
}

TEST_F(AvatarBlob, LayoutOfAOneTexturePackage) {
  Load("minimal.avatar");
  const uint32_t l1 = source.ModelView().Size(), l3 = source.CharacterView().Size();
  const uint32_t p0 = source.PartSize(0);
  // name "head.png" (8) + 16 + 32 x 32 x 4
  EXPECT_EQ(p0, 8u + 16 + 32 * 32 * 4);
  EXPECT_EQ(source.GetBlobSize(), 44 + l1 + 0 + l3 + p0);
  Bytes blob = Write(source);
  ASSERT_EQ(blob.size(), source.GetBlobSize());
  EXPECT_EQ(std::string(blob.begin(), blob.begin() + 8), "ZOAVFMEM");
  EXPECT_EQ(LoadLe32(&blob[8]), 1u);
  EXPECT_EQ(LoadLe32(&blob[12]), blob.size() - 16);
  EXPECT_EQ(LoadLe32(&blob[16]), l1);
  EXPECT_EQ(LoadLe32(&blob[20 + l1]), 0u);  // no description
  EXPECT_EQ(LoadLe32(&blob[24 + l1]), l3);
  const size_t part = 28 + l1 + l3;
  EXPECT_EQ(LoadLe32(&blob[part]), p0);
  const uint8_t* record = &blob[part + 4];
  EXPECT_EQ(record[0], 9);  // name length with its NUL
  EXPECT_STREQ(reinterpret_cast<const char*>(record + 1), "head.png");
  EXPECT_EQ(record[10], 1);
  EXPECT_EQ(record[11], 0);
  EXPECT_EQ(LoadLe32(record + 12), 32u);
  EXPECT_EQ(LoadLe32(record + 16), 32u);
  EXPECT_EQ(LoadLe32(record + 20), 32u * 32 * 4);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(LoadLe32(&blob[part + 4 + p0 + 4 * (i - 1)]), 0u) << i;

  CAvatarImagePackage back(FakeDecode);
  ASSERT_EQ(Read(blob, &back), PackageStatus::Ok);
  EXPECT_EQ(back.DescriptionView().Size(), 0u);
}

TEST_F(AvatarBlob, WriterChecksItsDestinationFirst) {
  Load("minimal.avatar");
  COwnedMemoryBlock small(source.GetBlobSize() - 1);
  std::memset(small.Data(), 0x5A, small.Size());
  EXPECT_EQ(source.WriteBlob(&small), PackageStatus::BadArgument);
  for (uint32_t i = 0; i < small.Size(); ++i) ASSERT_EQ(small.ConstData()[i], 0x5A) << i;
  CMemoryBlockRef nullBytes(nullptr, 1u << 20);
  EXPECT_EQ(source.WriteBlob(&nullBytes), PackageStatus::BadArgument);
  EXPECT_EQ(source.WriteBlob(nullptr), PackageStatus::BadArgument);
}

TEST_F(AvatarBlob, HeaderFaults) {
  Load("full.avatar");
  const Bytes good = Write(source);
  auto edited = [&](auto edit) {
    Bytes b = good;
    edit(b);
    return b;
  };
  struct Case {
    const char* what;
    Bytes blob;
    PackageStatus expected;
  } cases[] = {
      {"version 0", edited([](Bytes& b) { PutLe32(b, 8, 0); }), PackageStatus::Ok},
      {"version 255", edited([](Bytes& b) { PutLe32(b, 8, 255); }), PackageStatus::Ok},
      {"version 256", edited([](Bytes& b) { PutLe32(b, 8, 256); }), PackageStatus::BadBlob},
      {"15 bytes", Bytes(good.begin(), good.begin() + 15), PackageStatus::BadBlob},
      {"magic", edited([](Bytes& b) { b[7] = 'm'; }), PackageStatus::BadBlob},
      {"payload past the end", edited([](Bytes& b) { PutLe32(b, 12, LoadLe32(&b[12]) + 1); }), PackageStatus::BadBlob},
      {"payload wraps", edited([](Bytes& b) { PutLe32(b, 12, 0xFFFFFFF8); }), PackageStatus::BadBlob},
      {"payload short", edited([](Bytes& b) { PutLe32(b, 12, LoadLe32(&b[12]) - 1); }), PackageStatus::BadBlob},
      {"model length huge", edited([](Bytes& b) { PutLe32(b, 16, 0xFFFFFFF0); }), PackageStatus::BadBlob},
      {"trailing bytes behind the payload", edited([](Bytes& b) { b.push_back(0); }), PackageStatus::Ok},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.blob), c.expected) << c.what;
  CAvatarImagePackage package(FakeDecode);
  CMemoryBlockRef nullBytes(nullptr, 100);
  EXPECT_EQ(package.ReadBlob(&nullBytes), PackageStatus::BadArgument);
  EXPECT_EQ(package.ReadBlob(nullptr), PackageStatus::BadArgument);
}

TEST_F(AvatarBlob, RecordFaults) {
  Load("minimal.avatar");
  const Bytes good = Write(source);
  const size_t record = 28 + source.ModelView().Size() + source.CharacterView().Size() + 4;
  const size_t fields = record + 1 + 9;  // behind the name "head.png"
  auto edited = [&](auto edit) {
    Bytes b = good;
    edit(b);
    return b;
  };
  struct Case {
    const char* what;
    Bytes blob;
  } cases[] = {
      {"plane count 2", edited([&](Bytes& b) { b[fields] = 2; })},
      {"format 1", edited([&](Bytes& b) { b[fields + 1] = 1; })},
      {"width larger than the pixels", edited([&](Bytes& b) { PutLe32(b, fields + 2, 33); })},
      {"height zero", edited([&](Bytes& b) { PutLe32(b, fields + 6, 0); })},
      {"pixel count larger", edited([&](Bytes& b) { PutLe32(b, fields + 10, 32 * 32 * 4 + 4); })},
      {"sides overflow", edited([&](Bytes& b) {
         PutLe32(b, fields + 2, 0x80000000);
         PutLe32(b, fields + 6, 0x80000000);
         PutLe32(b, fields + 10, 0);
       })},
      {"name length past the record", edited([&](Bytes& b) { b[record] = 255; })},
      {"name without its NUL", edited([&](Bytes& b) { b[record + 9] = 'x'; })},
      {"part length past the payload", edited([&](Bytes& b) { PutLe32(b, record - 4, 0x7FFFFFFF); })},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.blob), PackageStatus::BadBlob) << c.what;
}

TEST_F(AvatarBlob, EveryTruncationAndLengthCorruptionFailsCleanly) {
  Load("full.avatar");
  const Bytes good = Write(source);
  for (size_t size = 1; size < good.size(); size += (size < 200 ? 1 : 97)) {
    Bytes cut(good.begin(), good.begin() + size);
    EXPECT_EQ(Read(cut), PackageStatus::BadBlob) << size;
    // The same cut with a payload size that matches it.
    if (size >= 16) {
      PutLe32(cut, 12, static_cast<uint32_t>(size - 16));
      EXPECT_EQ(Read(cut), PackageStatus::BadBlob) << size;
    }
  }
  // Any single 32-bit field set to extreme values.
  for (size_t at = 12; at + 4 <= good.size(); at += 1) {
    for (uint32_t value : {0u, 0xFFFFFFFFu, 0x80000000u}) {
      Bytes b = good;
      PutLe32(b, at, value);
      CAvatarImagePackage back(FakeDecode);
      const PackageStatus result = Read(b, &back);
      EXPECT_TRUE(result == PackageStatus::Ok || result == PackageStatus::BadBlob) << at;
      if (result == PackageStatus::Ok) {
        EXPECT_EQ(Write(back).size(), back.GetBlobSize());
      }
    }
    if (at > 400) at += 63;  // pixels need fewer probes
  }
}

}  // namespace
