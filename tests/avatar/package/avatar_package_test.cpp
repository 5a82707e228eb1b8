#include <gtest/gtest.h>

#include <string>

#include "avatar/avatar_package.h"
#include "package_test_support.h"

namespace {

TEST(AvatarPackage, MinimalPackageReadsWithHeadTextureOnly) {
  Bytes bytes = ReadTestAvatar("minimal.avatar");
  CAvatarImagePackage package(FakeDecode);
  ASSERT_EQ(ReadWithFake(bytes, "realtime", &package), PackageStatus::Ok);
  PackageEntries entries = PackageEntries::Parse(bytes);
  EXPECT_EQ(package.ModelView().Size(), entries.Find("model.faf")->size());
  EXPECT_EQ(package.CharacterView().Size(), entries.Find("character.ai")->size());
  EXPECT_EQ(package.DescriptionView().Size(), 0u);
  // The views point into the caller's bytes: nothing is copied.
  EXPECT_GE(package.ModelView().ConstData(), bytes.data());
  EXPECT_LT(package.ModelView().ConstData(), bytes.data() + bytes.size());
  EXPECT_EQ(package.Part(0).name, "head.png");
  EXPECT_EQ(package.Part(0).image.Width(), 32u);
  for (uint32_t i = 1; i < 4; ++i) EXPECT_EQ(package.PartSize(i), 0u) << i;
}

TEST(AvatarPackage, DescriptionChoosesTheRealTimeCharacterAndTexturesLoadInOrder) {
  Bytes bytes = ReadTestAvatar("full.avatar");
  CAvatarImagePackage package(FakeDecode);
  ASSERT_EQ(ReadWithFake(bytes, "realtime", &package), PackageStatus::Ok);
  EXPECT_EQ(package.CharacterView().ConstData(), bytes.data() + EntryOffset(bytes, "live.ai"));
  EXPECT_EQ(package.DescriptionView().ConstData(), bytes.data() + EntryOffset(bytes, "description.xml"));
  EXPECT_NE(ViewText(package.DescriptionView()).find("<characters>"), std::string::npos);
  // Head first, then body and third; the fourth repeats the head's name in
  // another case and is dropped.
  EXPECT_EQ(package.Part(0).name, "head.png");
  EXPECT_EQ(package.Part(1).name, "body.png");
  EXPECT_EQ(package.Part(2).name, "eyes.png");
  EXPECT_EQ(package.PartSize(3), 0u);
  EXPECT_EQ(package.Part(1).image.Width(), 16u);
  EXPECT_EQ(package.Part(1).image.Height(), 8u);
}

TEST(AvatarPackage, ModeChoosesBetweenCharacters) {
  Bytes bytes = ReadTestAvatar("full.avatar");
  PackageEntries entries = PackageEntries::Parse(bytes);
  struct Case {
    const char* mode;
    std::string script;
  } cases[] = {{"realtime", "live.ai"}, {"REALTIME", "live.ai"}, {"movie", "idle.ai"}};
  for (const Case& c : cases) {
    PackageEntries e = entries;
    // Give each script distinct bytes so the chosen one shows.
    e.Find("live.ai")->push_back('L');
    e.Find("idle.ai")->push_back('I');
    Bytes built = e.Build();
    CAvatarImagePackage package(FakeDecode);
    ASSERT_EQ(ReadWithFake(built, c.mode, &package), PackageStatus::Ok) << c.mode;
    EXPECT_EQ(package.CharacterView().ConstData()[package.CharacterView().Size() - 1], c.script == "live.ai" ? 'L' : 'I')
        << c.mode;
  }
  // Without a mode the description is not consulted; this package has no
  // "character.ai".
  EXPECT_EQ(ReadWithFake(bytes, nullptr), PackageStatus::MissingCharacter);
}

TEST(AvatarPackage, ChooseCharacterFileRules) {
  struct Case {
    const char* xml;
    const char* expected;
  } cases[] = {
      {"<a><characters><character file='x.ai'/><character type='realtime' file='rt.ai'/></characters></a>", "rt.ai"},
      {"<a><characters><character type='other' file='o.ai'/><character file='u.ai'/></characters></a>", "u.ai"},
      {"<a><characters><character type='Default' file='d.ai'/><character file='u.ai'/></characters></a>", "u.ai"},
      {"<a><characters><character type='realtime'/><character type='default' file='d.ai'/></characters></a>",
       "d.ai"},
      {"<a><characters><character type='default'/></characters></a>", nullptr},
      {"<a><characters><character type='other' file='o.ai'/></characters></a>", nullptr},
      {"<a><character type='realtime' file='rt.ai'/></a>", nullptr},
      {"<any><x/><characters/></any>", nullptr},
  };
  for (const Case& c : cases) {
    std::string xml = c.xml;
    CMemoryBlockRef block(reinterpret_cast<const uint8_t*>(xml.data()), static_cast<uint32_t>(xml.size()));
    CXmlDocumentHolder holder;
    ASSERT_TRUE(holder.Parse(&block)) << xml;
    const char* chosen = CAvatarPackage::ChooseCharacterFile(holder, "realtime");
    if (c.expected == nullptr) {
      EXPECT_EQ(chosen, nullptr) << xml;
    } else {
      ASSERT_NE(chosen, nullptr) << xml;
      EXPECT_STREQ(chosen, c.expected) << xml;
    }
  }
}

TEST(AvatarPackage, XmlHolderRefusesWhatIsNoDocument) {
  const char* texts[] = {"", "<a>", "just text", "<a></b>", "<?xml version='1.0'?>"};
  for (const char* text : texts) {
    CMemoryBlockRef block(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)));
    CXmlDocumentHolder holder;
    EXPECT_FALSE(holder.Parse(&block)) << text;
    EXPECT_EQ(holder.GetRootElement(), nullptr);
  }
  CXmlDocumentHolder holder;
  EXPECT_FALSE(holder.Parse(nullptr));
  // A document needs no terminating NUL of its own.
  const char text[] = "<a/>garbage";
  CMemoryBlockRef block(reinterpret_cast<const uint8_t*>(text), 4);
  EXPECT_TRUE(holder.Parse(&block));
  holder.Clear();
  EXPECT_EQ(holder.GetRootElement(), nullptr);
}

TEST(AvatarPackage, DeeplyNestedDescriptionIsRefusedBeforeParsing) {
  std::string deep, ok;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 200; ++i) ok += "<a x='<b>' y=\"/>\"><!-- <c> --><![CDATA[<d>]]><e/>";
  for (int i = 0; i < 200; ++i) ok += "</a>";
  EXPECT_TRUE(XmlNestsDeeperThan(deep.data(), deep.size(), CXmlDocumentHolder::kMaxDepth));
  EXPECT_FALSE(XmlNestsDeeperThan(ok.data(), ok.size(), CXmlDocumentHolder::kMaxDepth));
  CMemoryBlockRef okBlock(reinterpret_cast<const uint8_t*>(ok.data()), static_cast<uint32_t>(ok.size()));
  CXmlDocumentHolder holder;
  EXPECT_TRUE(holder.Parse(&okBlock));

  PackageEntries entries = PackageEntries::Parse(ReadTestAvatar("minimal.avatar"));
  entries.Add("description.xml", deep);
  EXPECT_EQ(ReadWithFake(entries.Build(), "realtime"), PackageStatus::BadDescription);
}

// Faults made by editing a good package's entries, one per row.
TEST(AvatarPackage, EntryFaultsAnswerTheirCodes) {
  const PackageEntries base = PackageEntries::Parse(ReadTestAvatar("minimal.avatar"));
  struct Case {
    const char* what;
    void (*edit)(PackageEntries&);
    PackageStatus expected;
  } cases[] = {
      {"no entries", [](PackageEntries& e) { e.list.clear(); }, PackageStatus::BadModel},
      {"model missing", [](PackageEntries& e) { e.Remove("model.faf"); }, PackageStatus::BadModel},
      {"model empty", [](PackageEntries& e) { e.Find("model.faf")->clear(); }, PackageStatus::BadModel},
      {"model shorter than its header", [](PackageEntries& e) { e.Find("model.faf")->resize(275); }, PackageStatus::BadModel},
      {"model header only", [](PackageEntries& e) { e.Find("model.faf")->resize(276); }, PackageStatus::Ok},
      {"model magic", [](PackageEntries& e) { (*e.Find("model.faf"))[5] = 'G'; }, PackageStatus::BadModel},
      {"version below", [](PackageEntries& e) { PutLe32(*e.Find("model.faf"), 8, 0x201200); }, PackageStatus::BadModel},
      {"version above", [](PackageEntries& e) { PutLe32(*e.Find("model.faf"), 8, 0x201203); }, PackageStatus::BadModel},
      {"version first", [](PackageEntries& e) { PutLe32(*e.Find("model.faf"), 8, 0x201201); }, PackageStatus::Ok},
      {"version negative", [](PackageEntries& e) { PutLe32(*e.Find("model.faf"), 8, 0x80201202); }, PackageStatus::BadModel},
      {"head name without NUL", [](PackageEntries& e) { std::memset(e.Find("model.faf")->data() + 84, 'x', 64); },
       PackageStatus::BadModel},
      {"character missing", [](PackageEntries& e) { e.Remove("character.ai"); }, PackageStatus::MissingCharacter},
      {"character empty", [](PackageEntries& e) { e.Find("character.ai")->clear(); }, PackageStatus::MissingCharacter},
      {"head texture missing", [](PackageEntries& e) { e.Remove("head.png"); }, PackageStatus::BadModel},
      {"head texture not decodable", [](PackageEntries& e) { (*e.Find("head.png"))[1] = 'X'; }, PackageStatus::BadModel},
      {"description not well-formed", [](PackageEntries& e) { e.Add("description.xml", "<a><b></a>"); },
       PackageStatus::BadDescription},
      {"description without root", [](PackageEntries& e) { e.Add("description.xml", "<!-- nothing -->"); },
       PackageStatus::BadDescription},
      {"description empty counts as absent", [](PackageEntries& e) { e.Add("description.xml", Bytes{}); }, PackageStatus::Ok},
      {"bad description even with the character present",
       [](PackageEntries& e) { e.Add("description.xml", "<a"); }, PackageStatus::BadDescription},
      {"names match in any case",
       [](PackageEntries& e) {
         for (auto& [n, b] : e.list) n = n == "model.faf" ? "MODEL.Faf" : n == "character.ai" ? "Character.AI" : n;
       },
       PackageStatus::Ok},
      {"first of two equal names wins",
       [](PackageEntries& e) { e.list.insert(e.list.begin(), {"model.FAF", Bytes(10, 0)}); }, PackageStatus::BadModel},
      {"untyped character in the description",
       [](PackageEntries& e) {
         e.Add("description.xml", "<x><characters><character file='other.ai'/></characters></x>");
         e.Add("other.ai", *e.Find("character.ai"));
         e.Remove("character.ai");
       },
       PackageStatus::Ok},
      {"description names a missing character",
       [](PackageEntries& e) {
         e.Add("description.xml", "<x><characters><character type='realtime' file='gone.ai'/></characters></x>");
       },
       PackageStatus::MissingCharacter},
  };
  for (const Case& c : cases) {
    PackageEntries edited = base;
    c.edit(edited);
    EXPECT_EQ(ReadWithFake(edited.Build(), "realtime"), c.expected) << c.what;
  }
}

TEST(AvatarPackage, GeneratedBrokenPackagesAnswerTheirCodes) {
  EXPECT_EQ(ReadWithFake(ReadTestAvatar("no-model.avatar"), "realtime"), PackageStatus::BadModel);
  EXPECT_EQ(ReadWithFake(ReadTestAvatar("bad-description.avatar"), "realtime"), PackageStatus::BadDescription);
  EXPECT_EQ(ReadWithFake(ReadTestAvatar("missing-character.avatar"), "realtime"), PackageStatus::MissingCharacter);
  EXPECT_EQ(ReadWithFake(ReadTestAvatar("two-textures.avatar"), "realtime"), PackageStatus::Ok);
}

TEST(AvatarPackage, TextureNamesEqualToTheHeadLoadOnce) {
  PackageEntries entries = PackageEntries::Parse(ReadTestAvatar("two-textures.avatar"));
  Bytes& model = *entries.Find("model.faf");
  auto setName = [&](size_t at, const char* name) {
    std::memset(model.data() + at, 0, 64);
    std::memcpy(model.data() + at, name, std::strlen(name));
  };
  setName(20, "HEAD.PNG");   // body: same as head in another case
  setName(148, "body.png");  // third: loaded although body is dropped
  setName(212, "BODY.png");  // fourth: equal to the third, dropped
  Bytes built = entries.Build();
  CAvatarImagePackage package(FakeDecode);
  ASSERT_EQ(ReadWithFake(built, "realtime", &package), PackageStatus::Ok);
  EXPECT_EQ(package.Part(0).name, "head.png");
  EXPECT_EQ(package.Part(1).name, "body.png");
  EXPECT_EQ(package.PartSize(2), 0u);
  // Body and third are not compared with each other: one picture, two parts.
  setName(20, "body.png");
  built = entries.Build();
  CAvatarImagePackage twice(FakeDecode);
  ASSERT_EQ(ReadWithFake(built, "realtime", &twice), PackageStatus::Ok);
  EXPECT_EQ(twice.Part(1).name, "body.png");
  EXPECT_EQ(twice.Part(2).name, "body.png");
}

TEST(AvatarPackage, DirectoryFaultsAnswerTheirCodes) {
  const Bytes good = ReadTestAvatar("minimal.avatar");
  const uint32_t count = LoadLe32(good.data());
  const size_t directoryEnd = 4 + count * kPackageEntrySize;
  struct Case {
    const char* what;
    Bytes bytes;
    PackageStatus expected;
  };
  std::vector<Case> cases;
  auto edited = [&](auto edit) {
    Bytes b = good;
    edit(b);
    return b;
  };
  cases.push_back({"one byte", Bytes{1}, PackageStatus::BadDirectory});
  cases.push_back({"count 257", edited([](Bytes& b) { PutLe32(b, 0, 257); }), PackageStatus::BadDirectory});
  cases.push_back({"huge count", edited([](Bytes& b) { PutLe32(b, 0, 0xFFFFFFFF); }), PackageStatus::BadDirectory});
  cases.push_back({"directory cut", Bytes(good.begin(), good.begin() + directoryEnd - 1), PackageStatus::BadDirectory});
  cases.push_back({"entry past the end", edited([](Bytes& b) { PutLe32(b, 4 + 132, 0x7FFFFFFF); }), PackageStatus::BadModel});
  cases.push_back({"offset wraps", edited([](Bytes& b) {
                     PutLe32(b, 4 + 128, 0xFFFFFFF0);
                     PutLe32(b, 4 + 132, 0x20);
                   }),
                   PackageStatus::BadModel});
  cases.push_back({"entry over the directory", edited([](Bytes& b) { PutLe32(b, 4 + 128, 0); }), PackageStatus::BadModel});
  cases.push_back({"name without NUL", edited([](Bytes& b) { std::memset(b.data() + 4 + 136, 'n', 128); }),
                   PackageStatus::BadModel});
  cases.push_back({"last byte cut", Bytes(good.begin(), good.end() - 1), PackageStatus::BadModel});
  PackageEntries spare = PackageEntries::Parse(good);
  spare.Add("spare", Bytes{});
  Bytes withSpare = spare.Build();
  PutLe32(withSpare, 4 + count * kPackageEntrySize + 128, 0xFFFFFFFF);
  cases.push_back({"an empty entry may point anywhere", withSpare, PackageStatus::Ok});
  for (const Case& c : cases) {
    CAvatarImagePackage package(FakeDecode);
    CMemoryBlockRef block(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    EXPECT_EQ(package.ReadPackage(&block, "realtime"), c.expected) << c.what;
  }
  CAvatarImagePackage package(FakeDecode);
  EXPECT_EQ(package.ReadPackage(nullptr, "realtime"), PackageStatus::BadArgument);
  CMemoryBlockRef empty(good.data(), 0);
  EXPECT_EQ(package.ReadPackage(&empty, "realtime"), PackageStatus::BadArgument);
  CMemoryBlockRef nullBytes(nullptr, 10);
  EXPECT_EQ(package.ReadPackage(&nullBytes, "realtime"), PackageStatus::BadArgument);
  PackageDirectory directory;
  EXPECT_EQ(CAvatarPackage::ReadDirectory(&directory, nullptr), PackageStatus::NullBlock);
}

TEST(AvatarPackage, EveryTruncationFailsCleanly) {
  const Bytes good = ReadTestAvatar("full.avatar");
  for (size_t size = 1; size < good.size(); ++size) {
    Bytes cut(good.begin(), good.begin() + size);
    EXPECT_NE(ReadWithFake(cut, "realtime"), PackageStatus::Ok) << size;
  }
}

TEST(AvatarPackage, TwoHundredFiftySixEntriesAreAccepted) {
  PackageEntries entries = PackageEntries::Parse(ReadTestAvatar("minimal.avatar"));
  while (entries.list.size() < 256) entries.Add("filler" + std::to_string(entries.list.size()), Bytes{1});
  EXPECT_EQ(ReadWithFake(entries.Build(), "realtime"), PackageStatus::Ok);
  entries.Add("one too many", Bytes{1});
  EXPECT_EQ(ReadWithFake(entries.Build(), "realtime"), PackageStatus::BadDirectory);
}

}  // namespace

namespace {

TEST(AvatarPackage, ReadingAgainForgetsTheFirstPackage) {
  CAvatarImagePackage package(FakeDecode);
  Bytes full = ReadTestAvatar("full.avatar");
  ASSERT_EQ(ReadWithFake(full, "realtime", &package), PackageStatus::Ok);
  ASSERT_NE(package.PartSize(2), 0u);
  Bytes minimal = ReadTestAvatar("minimal.avatar");
  ASSERT_EQ(ReadWithFake(minimal, "realtime", &package), PackageStatus::Ok);
  EXPECT_EQ(package.DescriptionView().Size(), 0u);
  for (uint32_t i = 1; i < kAvatarPartCount; ++i) EXPECT_EQ(package.PartSize(i), 0u) << i;
  // A failed read leaves nothing of the earlier one behind either.
  Bytes noModel = ReadTestAvatar("no-model.avatar");
  EXPECT_EQ(ReadWithFake(noModel, "realtime", &package), PackageStatus::BadModel);
  EXPECT_EQ(package.PartSize(0), 0u);
  EXPECT_EQ(package.CharacterView().Size(), 0u);
}

}  // namespace
