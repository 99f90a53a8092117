// SPDX-License-Identifier: MIT
// The colour-management object over a scripted colour service: Init, profile
// resolution, opening, transform creation and buffer translation.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "colour/icm_func.h"
#include "platform/wide_string.h"
#include "platform/windows_path.h"
#include "support/fake_colour_service.h"
#include "support/test_heap.h"

namespace {

namespace fs = std::filesystem;

std::u16string Path(const WCHAR* buffer) { return std::u16string(buffer); }

std::string Narrow(const std::u16string& text) {
    std::string out;
    Utf16ToUtf8(text, out);
    return out;
}

// A real temporary directory whose Windows path the fake service reports as the
// colour directory, so that file search runs over real entries.
class ColourDirectory {
public:
    // Make it after ResetFake, because it sets Fake().directory. The destructor removes the files
    // but leaves that setting as it is.
    ColourDirectory() {
        std::string pattern = (fs::temp_directory_path() / "scanfx-colour-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        ToWindowsPath(root_.string(), windows_);
        Fake().directory = windows_;
    }
    ~ColourDirectory() { fs::remove_all(root_); }
    // The text is not profile data: these tests need the directory entry, which the search finds,
    // and the scripted service builds its transforms all the same.
    void AddFile(const std::u16string& name) { std::ofstream(root_ / Narrow(name)) << "profile"; }
    void AddDirectory(const std::u16string& name) { fs::create_directory(root_ / Narrow(name)); }
    const std::u16string& windows() const { return windows_; }

private:
    fs::path root_;
    std::u16string windows_;
};

// The scripted service counts what it hands out and the test heap counts the library's blocks.
// TearDown expects no profile, transform, global block or heap block to be left, so every test on
// this fixture is a leak test too.
class IcmFunc : public testing::Test {
protected:
    void SetUp() override {
        ResetFake();
        test_heap::Reset();
    }
    void TearDown() override {
        // Deleted before the counts are read, since the object's own transform and profile name
        // are released with it.
        delete object;
        EXPECT_EQ(Fake().liveProfiles, 0);
        EXPECT_EQ(Fake().liveTransforms, 0);
        EXPECT_EQ(Fake().liveGlobalBlocks, 0);
        EXPECT_EQ(test_heap::OutstandingBlocks(), 0);
    }
    CICMFunc* object = new CICMFunc;
};

TEST_F(IcmFunc, StartsEmpty) {
    EXPECT_EQ(Path(object->deviceName), u"");
    EXPECT_EQ(object->profileName, nullptr);
    EXPECT_EQ(object->transform, nullptr);
}

TEST_F(IcmFunc, InitReplacesTheProfileNameAndKeepsTheDeviceWhenNoneIsGiven) {
    EXPECT_EQ(object->Init(7, u"Scanner A", 9, u"first.icc"), kIcmOk);
    EXPECT_EQ(Path(object->deviceName), u"Scanner A");
    EXPECT_EQ(Path(object->profileName), u"first.icc");
    EXPECT_EQ(object->Init(0, nullptr, 0, u""), kIcmOk);
    EXPECT_EQ(Path(object->deviceName), u"Scanner A");
    EXPECT_EQ(Path(object->profileName), u"");
    EXPECT_EQ(object->Init(0, u"Scanner B", 0, u"a much longer profile name than before.icc"), kIcmOk);
    EXPECT_EQ(Path(object->deviceName), u"Scanner B");
    EXPECT_EQ(Path(object->profileName), u"a much longer profile name than before.icc");
}

TEST_F(IcmFunc, InitKeepsADeviceNameOf127AndRefusesOneOf128) {
    // 127 characters and the terminating zero take 128 units. One character more is refused whole,
    // not cut: the stored name becomes empty, the earlier device name is not kept either, and Init
    // still returns kIcmOk.
    std::u16string fits(127, u'd');
    object->Init(0, fits.c_str(), 0, u"p");
    EXPECT_EQ(Path(object->deviceName), fits);
    std::u16string tooLong(128, u'e');
    EXPECT_EQ(object->Init(0, tooLong.c_str(), 0, u"p"), kIcmOk);
    EXPECT_EQ(Path(object->deviceName), u"");

    // The device then has no profiles of its own: the listing asks for the empty name.
    Fake().listed = {u"device.icm"};
    WCHAR path[MAX_PATH] = {};
    EXPECT_EQ(object->GetDeviceProfile(path), kIcmOk);
    ASSERT_FALSE(Fake().queriedDevices.empty());
    EXPECT_EQ(Fake().queriedDevices.back(), u"");
}

TEST_F(IcmFunc, InitWithoutMemoryStoresAnEmptyName) {
    object->Init(0, nullptr, 0, u"old.icc");
    test_heap::Reset();
    // The next allocation is Init's copy of the name. Its failure does not show in the return
    // value; the old name is gone and profileName is null.
    test_heap::FailAllocation(1);
    EXPECT_EQ(object->Init(0, nullptr, 0, u"new.icc"), kIcmOk);
    EXPECT_EQ(object->profileName, nullptr);
}

// destinationWritten is separate from expected because the selector is judged after the
// destination is written: mode 3 with selector 1 is refused with destination filled and source
// untouched.
struct ModeCase {
    const char* name;
    int32_t mode;
    int32_t selector;
    int32_t expected;
    bool destinationWritten;
};

class SelectProfilesModes : public testing::TestWithParam<ModeCase> {
protected:
    void SetUp() override { ResetFake(); }
};

TEST_P(SelectProfilesModes, DecideBeforeAnyPathIsWritten) {
    const ModeCase& c = GetParam();
    ColourDirectory directory;
    directory.AddFile(u"source.icc");
    CICMFunc object;
    object.Init(0, u"dev", 0, u"source.icc");
    WCHAR source[MAX_PATH], destination[MAX_PATH];
    // A '#' in the first unit tells a buffer never written from one that was emptied, which would
    // start with 0.
    std::fill(std::begin(source), std::end(source), u'#');
    std::fill(std::begin(destination), std::end(destination), u'#');
    EXPECT_EQ(object.SelectProfiles(c.mode, c.selector, source, destination), c.expected);
    EXPECT_EQ(destination[0] != u'#', c.destinationWritten);
    EXPECT_EQ(source[0] != u'#', c.expected == kIcmOk);
    if (c.expected == kIcmOk) {
        EXPECT_EQ(Path(source), directory.windows() + u"\\source.icc");
    }
}

// Modes 0 and 1 are refused with kIcmNoDestination and the other modes listed, apart from 3, with
// kIcmNotAccepted, negative ones included; none of these refusals touches a buffer.
const ModeCase kModeCases[] = {
    {"Minus1", -1, 2, kIcmNotAccepted, false},   {"Lowest", INT32_MIN, 2, kIcmNotAccepted, false},
    {"Zero", 0, 2, kIcmNoDestination, false},    {"One", 1, 2, kIcmNoDestination, false},
    {"Two", 2, 2, kIcmNotAccepted, false},       {"Four", 4, 2, kIcmNotAccepted, false},
    {"Three", 3, 2, kIcmOk, true},               {"ThreeSelector1", 3, 1, kIcmNotAccepted, true},
    {"ThreeSelector3", 3, 3, kIcmNotAccepted, true},
};
INSTANTIATE_TEST_SUITE_P(Modes, SelectProfilesModes, testing::ValuesIn(kModeCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(IcmFunc, DeviceWithoutProfilesGetsSrgb) {
    // Nothing is created at this path: the profile's path is composed from the directory and the
    // name without a look at the disk.
    Fake().directory = u"C:\\Colour";
    object->Init(0, u"Scanner", 0, u"x");
    WCHAR path[MAX_PATH] = {};
    EXPECT_EQ(object->GetDeviceProfile(path), kIcmOk);
    EXPECT_EQ(Path(path), u"C:\\Colour\\sRGB Color Space Profile.icm");

    // The query names the device and the scanner class, and nothing else.
    ASSERT_EQ(Fake().queries.size(), 1u);
    const ENUMTYPEW& q = Fake().queries[0];
    EXPECT_EQ(q.dwSize, sizeof(ENUMTYPEW));
    EXPECT_EQ(q.dwVersion, 0x300u);
    EXPECT_EQ(q.dwFields, 0x10001u);
    EXPECT_EQ(q.dwDeviceClass, 0x73636E72u);
    EXPECT_EQ(Fake().queriedDevices[0], u"Scanner");
    EXPECT_EQ(q.dwClass | q.dwDataColorSpace | q.dwMediaType | q.dwCreator, 0u);
}

TEST_F(IcmFunc, DeviceWithSeveralProfilesGetsTheFirst) {
    Fake().directory = u"C:\\Colour";
    Fake().listed = {u"first scanner.icm", u"second.icm"};
    WCHAR path[MAX_PATH] = {};
    EXPECT_EQ(object->GetDeviceProfile(path), kIcmOk);
    EXPECT_EQ(Path(path), u"C:\\Colour\\first scanner.icm");
    // The first query asks for the size of the list and the second fills it; a device without
    // profiles needs the first alone.
    EXPECT_EQ(Fake().queries.size(), 2u);
}

TEST_F(IcmFunc, AListThatCannotBeFilledFallsBackToSrgb) {
    Fake().directory = u"C:\\Colour";
    Fake().listed = {u"device.icm"};
    // The size query still succeeds and only the filling fails. That counts as having no profile,
    // whereas lack of memory for the list is reported.
    Fake().failFilling = true;
    WCHAR path[MAX_PATH] = {};
    EXPECT_EQ(object->GetDeviceProfile(path), kIcmOk);
    EXPECT_EQ(Path(path), u"C:\\Colour\\sRGB Color Space Profile.icm");
}

TEST_F(IcmFunc, NoMemoryForTheListIsMinus1AndNoDestinationForSelect) {
    Fake().listed = {u"device.icm"};
    WCHAR path[MAX_PATH] = {};
    test_heap::FailAllocation(1);
    EXPECT_EQ(object->GetDeviceProfile(path), kIcmNoListMemory);
    // Reset starts the count again, so that FailAllocation(1) means the first allocation of the
    // next call.
    test_heap::Reset();
    test_heap::FailAllocation(1);
    WCHAR source[MAX_PATH] = {};
    EXPECT_EQ(object->SelectProfiles(3, 2, source, path), kIcmNoDestination);
}

TEST_F(IcmFunc, EmptyColourDirectoryGivesPathsFromTheBackslash) {
    Fake().directory = u"";
    WCHAR path[MAX_PATH] = {};
    EXPECT_EQ(object->GetDefaultProfile(path), kIcmOk);
    EXPECT_EQ(Path(path), u"\\sRGB Color Space Profile.icm");
}

TEST_F(IcmFunc, PathsThatDoNotFitAreRefusedNotCut) {
    // 230 characters of directory leave room for the backslash and the 28 characters
    // of the sRGB name (259 in all); one more does not fit.
    Fake().directory = u"C:" + std::u16string(228, u'd');
    WCHAR path[MAX_PATH] = {};
    EXPECT_EQ(object->GetDefaultProfile(path), kIcmOk);
    EXPECT_EQ(wcslen(path), 259u);
    Fake().directory += u'd';
    // The buffer still holds the earlier path; after the fill, a 0 in the first unit proves that a
    // refusal empties it.
    std::fill(std::begin(path), std::end(path), u'#');
    EXPECT_EQ(object->GetDefaultProfile(path), kIcmNoDestination);
    EXPECT_EQ(path[0], 0);

    Fake().listed = {std::u16string(40, u'n')};
    EXPECT_EQ(object->GetDeviceProfile(path), kIcmNoDestination);
    EXPECT_EQ(path[0], 0);
    WCHAR source[MAX_PATH] = {};
    EXPECT_EQ(object->SelectProfiles(3, 2, source, path), kIcmNoDestination);
}

// The name has to equal an entry of the colour directory unit for unit, and the entry has to be a
// file: folder.icc is refused as a directory.
TEST_F(IcmFunc, FindProfileByNameMatchesFilesExactly) {
    ColourDirectory directory;
    directory.AddFile(u"Scanner.icc");
    directory.AddFile(u"Prüfdruck Δ.icc");
    directory.AddDirectory(u"folder.icc");
    directory.AddFile(u"other.icc");

    struct Case {
        std::u16string stored;
        bool found;
    };
    // No part of a name is trimmed or split off: other.icc exists, yet sub\other.icc is not found,
    // and neither is a name with a trailing space.
    const Case cases[] = {
        {u"Scanner.icc", true},       {u"scanner.icc", false},        {u"SCANNER.ICC", false},
        {u"Prüfdruck Δ.icc", true},   {u"folder.icc", false},         {u"sub\\other.icc", false},
        {u"", false},                 {u"Scanner.ic", false},         {u"Scanner.icc ", false},
        {u"..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.stored));
        object->Init(0, nullptr, 0, c.stored.c_str());
        WCHAR path[MAX_PATH];
        std::fill(std::begin(path), std::end(path), u'#');
        EXPECT_EQ(object->FindProfileByName(path), c.found ? kProfileFound : kProfileNotFound);
        if (c.found) {
            EXPECT_EQ(Path(path), directory.windows() + u"\\" + c.stored);
        } else {
            // A name not found leaves the caller's buffer as it was, unlike GetDefaultProfile,
            // which empties it on refusal.
            EXPECT_EQ(path[0], u'#');
        }
    }
}

TEST_F(IcmFunc, FindProfileByNameInADirectoryThatCannotBeListed) {
    Fake().directory = u"\\no\\such\\directory";
    object->Init(0, nullptr, 0, u"x.icc");
    WCHAR path[MAX_PATH] = {u'#'};
    EXPECT_EQ(object->FindProfileByName(path), kProfileNotFound);
    EXPECT_EQ(path[0], u'#');
}

struct OpenCase {
    const char* name;
    std::u16string given;
    std::u16string opened;
};

class OpenProfilePaths : public testing::TestWithParam<OpenCase> {
protected:
    void SetUp() override {
        ResetFake();
        Fake().directory = u"C:\\Colour";
    }
};

// D:device.icm has no backslash, but its colon is enough for it to be handed over unchanged;
// device.icm has neither and gets the colour directory and a backslash in front.
TEST_P(OpenProfilePaths, TakeColonsAndBackslashesAsPaths) {
    const OpenCase& c = GetParam();
    HPROFILE profile = CICMFunc::OpenProfile(c.given.c_str());
    ASSERT_NE(profile, nullptr);
    ASSERT_EQ(Fake().openedPaths.size(), 1u);
    EXPECT_EQ(Fake().openedPaths[0], c.opened);
    // The size is in bytes and covers the terminating zero: the 12 characters of D:device.icm give
    // 12 * 2 + 2 = 26.
    EXPECT_EQ(Fake().openedSizes[0], c.opened.size() * 2 + 2);
    // OpenProfile hands the profile to its caller, who has to close it.
    CloseColorProfile(profile);
}

const OpenCase kOpenCases[] = {
    {"BareName", u"device.icm", u"C:\\Colour\\device.icm"},
    {"DriveRelative", u"D:device.icm", u"D:device.icm"},
    {"WithBackslash", u"\\other\\device.icm", u"\\other\\device.icm"},
    {"Empty", u"", u"C:\\Colour\\"},
};
INSTANTIATE_TEST_SUITE_P(Names, OpenProfilePaths, testing::ValuesIn(kOpenCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(IcmFunc, OpenProfileRefusals) {
    EXPECT_EQ(CICMFunc::OpenProfile(nullptr), nullptr);

    Fake().refuseOpen = true;
    EXPECT_EQ(CICMFunc::OpenProfile(u"x.icm"), nullptr);
    Fake().refuseOpen = false;

    Fake().refuseValid = true; // opened, not accepted: closed again
    EXPECT_EQ(CICMFunc::OpenProfile(u"x.icm"), nullptr);
    // The attempt refused above is counted as well, so this is one for each of the two calls. That
    // the second profile was closed shows in TearDown, where liveProfiles has to be 0.
    EXPECT_EQ(Fake().openedPaths.size(), 2u);
    Fake().refuseValid = false;

    // A path of 260 characters, or a directory and name past 259, is not opened.
    std::u16string longPath = u"C:\\" + std::u16string(257, u'p');
    EXPECT_EQ(CICMFunc::OpenProfile(longPath.c_str()), nullptr);
    EXPECT_EQ(CICMFunc::OpenProfile(std::u16string(252, u'n').c_str()), nullptr); // 7 + 1 + 252 characters
    HPROFILE fits = CICMFunc::OpenProfile(std::u16string(251, u'n').c_str());
    EXPECT_NE(fits, nullptr);
    CloseColorProfile(fits);
    // Two attempts from before and the one that fits: neither of the long names reached the
    // service.
    EXPECT_EQ(Fake().openedPaths.size(), 3u);
}

// CreateTransform from a colour directory holding the source profile.
class CreateTransformTest : public IcmFunc {
protected:
    void SetUp() override {
        // The base goes first, because its ResetFake would undo the directory set by
        // ColourDirectory.
        IcmFunc::SetUp();
        directory_ = std::make_unique<ColourDirectory>();
        // Only the source needs a file, as its name is searched for; the sRGB destination is
        // opened through the scripted service without one.
        directory_->AddFile(u"source.icc");
        object->Init(0, u"Scanner", 0, u"source.icc");
    }
    void TearDown() override {
        IcmFunc::TearDown();
        directory_.reset();
    }
    std::unique_ptr<ColourDirectory> directory_;
};

TEST_F(CreateTransformTest, HandsTheServiceTheRecordTheFlagsAndTheDestination) {
    // A stale error code, so that the 0 seen by the service below proves that CreateTransform
    // clears it before the call.
    SetLastError(1234);
    EXPECT_EQ(object->CreateTransform(3, 2, 99), kIcmOk);
    EXPECT_NE(object->transform, nullptr);
    ASSERT_EQ(Fake().sources.size(), 1u);
    const LOGCOLORSPACEW& s = Fake().sources[0];
    EXPECT_EQ(s.lcsSignature, 0x50534F43u);
    EXPECT_EQ(s.lcsVersion, 0x400u);
    EXPECT_EQ(s.lcsSize, sizeof(LOGCOLORSPACEW));
    EXPECT_EQ(s.lcsCSType, 0);
    EXPECT_EQ(s.lcsIntent, 2);
    EXPECT_EQ(s.lcsEndpoints.ciexyzRed.ciexyzX | s.lcsEndpoints.ciexyzBlue.ciexyzZ, 0);
    EXPECT_EQ(s.lcsGammaRed | s.lcsGammaGreen | s.lcsGammaBlue, 0u);
    EXPECT_EQ(Path(s.lcsFilename), directory_->windows() + u"\\source.icc");
    EXPECT_EQ(Fake().flags[0], 0x20003u);
    EXPECT_TRUE(Fake().targetWasNull[0]);
    EXPECT_EQ(Fake().lastErrorAtCreate[0], 0u);
    // Only the destination is opened as a profile; the source travels by file name in the record.
    ASSERT_EQ(Fake().openedPaths.size(), 1u);
    EXPECT_EQ(Fake().openedPaths[0], directory_->windows() + u"\\sRGB Color Space Profile.icm");
}

TEST_F(CreateTransformTest, ASecondTransformReplacesTheFirstWithoutALeak) {
    ASSERT_EQ(object->CreateTransform(3, 2, 0), kIcmOk);
    HTRANSFORM first = object->transform;
    ASSERT_EQ(object->CreateTransform(3, 2, 0), kIcmOk);
    // The handles are not compared, since a new transform may be given the value of a deleted one.
    // The counts settle it: two made, one deleted, one live.
    EXPECT_NE(object->transform, nullptr);
    EXPECT_EQ(Fake().liveTransforms, 1);
    EXPECT_EQ(Fake().deletedTransforms, 1);
    (void)first;
}

// arrange is a plain function pointer, so the lambdas in the table capture nothing and act through
// Fake() or the object passed in.
struct TransformFailure {
    const char* name;
    void (*arrange)(CICMFunc&);
    int32_t mode;
    int32_t expected;
    bool keepsHeldTransform;
    bool serviceAsked;
};

// WithParamInterface adds the parameter to a fixture that already derives from testing::Test;
// TestWithParam would bring in a second Test base.
class CreateTransformFails : public CreateTransformTest, public testing::WithParamInterface<TransformFailure> {};

TEST_P(CreateTransformFails, ClosingAndFreeingEverything) {
    const TransformFailure& c = GetParam();
    ASSERT_EQ(object->CreateTransform(3, 2, 0), kIcmOk); // a transform already held
    HTRANSFORM held = object->transform;
    const size_t asked = Fake().sources.size();
    c.arrange(*object);
    EXPECT_EQ(object->CreateTransform(c.mode, 2, 0), c.expected);
    // The held transform is lost only when the service itself was asked for a new one and refused;
    // failures before that point leave it in use.
    EXPECT_EQ(object->transform, c.keepsHeldTransform ? held : nullptr);
    EXPECT_EQ(Fake().sources.size() > asked, c.serviceAsked);
    EXPECT_EQ(Fake().liveProfiles, 0);
    EXPECT_EQ(Fake().liveGlobalBlocks, 0);
}

// A source that is not found is kIcmNotAccepted, from choosing the profiles; a destination that is
// not opened or not accepted, or a record without memory, is kIcmServiceRefused.
const TransformFailure kTransformFailures[] = {
    {"ModeZero", [](CICMFunc&) {}, 0, kIcmNoDestination, true, false},
    {"ModeOne", [](CICMFunc&) {}, 1, kIcmNoDestination, true, false},
    {"ModeTwo", [](CICMFunc&) {}, 2, kIcmNotAccepted, true, false},
    {"SourceMissing", [](CICMFunc& o) { o.Init(0, nullptr, 0, u"missing.icc"); }, 3, kIcmNotAccepted, true, false},
    {"DestinationNotOpened", [](CICMFunc&) { Fake().refuseOpen = true; }, 3, kIcmServiceRefused, true, false},
    {"DestinationNotAccepted", [](CICMFunc&) { Fake().refuseValid = true; }, 3, kIcmServiceRefused, true, false},
    {"NoRecord", [](CICMFunc&) { Fake().refuseGlobal = true; }, 3, kIcmServiceRefused, true, false},
    {"NoTransform", [](CICMFunc&) { Fake().refuseTransform = true; }, 3, kIcmServiceRefused, false, true},
};
INSTANTIATE_TEST_SUITE_P(Failures, CreateTransformFails, testing::ValuesIn(kTransformFailures),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(CreateTransformTest, ModesZeroAndOneOpenNothing) {
    EXPECT_EQ(object->CreateTransform(0, 2, 0), kIcmNoDestination);
    EXPECT_EQ(object->CreateTransform(1, 2, 0), kIcmNoDestination);
    EXPECT_TRUE(Fake().openedPaths.empty());
    EXPECT_TRUE(Fake().queries.empty());
}

// TranslateBuffer with a transform of the fake's.
class TranslateBufferTest : public IcmFunc {
protected:
    void SetUp() override {
        IcmFunc::SetUp();
        // Set directly, without CreateTransform, so no profile is needed. The object owns it from
        // here and releases it when TearDown deletes the object.
        object->transform = MakeFakeTransform();
    }
    // bytes is a copy, converted in place and returned, so a test can compare the result with its
    // own vector. count is in pixels, and bits is for a whole pixel.
    std::vector<uint8_t> Translate(std::vector<uint8_t> bytes, uint32_t count, uint32_t bits, int32_t expected) {
        EXPECT_EQ(object->TranslateBuffer(bytes.data(), count, 0, bits), expected);
        return bytes;
    }
};

TEST_F(TranslateBufferTest, IdentityLeavesEightBitBuffersAsTheyWere) {
    std::vector<uint8_t> bytes;
    for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<uint8_t>(v));
    bytes.resize(258, 0x77); // 86 pixels
    EXPECT_EQ(Translate(bytes, 86, 24, kIcmOk), bytes);
    ASSERT_EQ(Fake().translatedInputs.size(), 86u);
    // Each 8-bit sample reaches the service as v * 257.
    EXPECT_EQ(Fake().translatedInputs[1].red, 3 * 257);
    EXPECT_EQ(Fake().translatedInputs[1].green, 4 * 257);
    EXPECT_EQ(Fake().translatedInputs[85].blue, 0x77 * 257);
    EXPECT_EQ(Fake().translatedWith[0], object->transform);
}

TEST_F(TranslateBufferTest, EightBitResultsAreDividedBy257Truncating) {
    Fake().translate = [](uint32_t, const RGBCOLOR&, RGBCOLOR& out) {
        // 65534 / 257 is 254 with 256 left over, and 256 / 257 is 0; rounding to nearest would
        // give 255 and 1.
        out = {65534, 257, 256};
        return true;
    };
    EXPECT_EQ(Translate({1, 2, 3, 4, 5, 6}, 2, 24, kIcmOk), (std::vector<uint8_t>{254, 1, 0, 254, 1, 0}));
}

TEST_F(TranslateBufferTest, SixteenBitSamplesAreLowByteFirstBothWays) {
    Fake().translate = [](uint32_t, const RGBCOLOR& in, RGBCOLOR& out) {
        // Adding 1 carries across the bytes: FF 00 is read as 0x00FF, becomes 0x0100 and is
        // written as 00 01. The other byte order would give a different pair.
        out = {static_cast<WORD>(in.red + 1), static_cast<WORD>(in.green + 1), static_cast<WORD>(in.blue + 1)};
        return true;
    };
    auto out = Translate({0x34, 0x12, 0xFF, 0x00, 0xFE, 0xFF}, 1, 48, kIcmOk);
    EXPECT_EQ(Fake().translatedInputs[0].red, 0x1234);
    EXPECT_EQ(Fake().translatedInputs[0].green, 0x00FF);
    EXPECT_EQ(Fake().translatedInputs[0].blue, 0xFFFE);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x35, 0x12, 0x00, 0x01, 0xFF, 0xFF}));
}

TEST_F(TranslateBufferTest, AFailureAtPixelKLeavesTheEarlierPixelsAndZeros) {
    for (uint32_t k : {0u, 1u, 3u}) {
        SCOPED_TRACE(k);
        Fake().translatedInputs.clear();
        Fake().translate = [k](uint32_t index, const RGBCOLOR& in, RGBCOLOR& out) {
            // out is filled even for the pixel that fails, so the zeros expected there show that
            // its result is not used.
            out = {static_cast<WORD>(65535 - in.red), in.green, in.blue};
            return index < k;
        };
        std::vector<uint8_t> bytes = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
        // With k = 1 this becomes 245, 20, 30 and nine zeros: 65535 - 10 * 257 = 62965, which is
        // 245 * 257.
        std::vector<uint8_t> expected(12, 0);
        for (uint32_t p = 0; p < k; ++p) {
            expected[3 * p] = static_cast<uint8_t>(255 - bytes[3 * p]);
            expected[3 * p + 1] = bytes[3 * p + 1];
            expected[3 * p + 2] = bytes[3 * p + 2];
        }
        EXPECT_EQ(Translate(bytes, 4, 24, kIcmServiceRefused), expected);
        EXPECT_EQ(Fake().translatedInputs.size(), k + 1);
    }
}

TEST_F(TranslateBufferTest, DepthsAreTheTruncatedThird) {
    struct Case {
        uint32_t bits;
        uint32_t bytesPerPixel;
    };
    // bits / 3 gives the sample depth: 24 to 26 all give 8, and 48 to 50 all give 16. 27 gives 9
    // and 51 gives 17, which are refused further down.
    for (Case c : {Case{24, 3}, Case{25, 3}, Case{26, 3}, Case{48, 6}, Case{49, 6}, Case{50, 6}}) {
        SCOPED_TRACE(c.bits);
        Fake().translatedInputs.clear();
        std::vector<uint8_t> bytes(c.bytesPerPixel * 2 + 5, 0x42);
        auto out = Translate(bytes, 2, c.bits, kIcmOk);
        EXPECT_EQ(out, bytes); // the bytes past 2 pixels are not touched
        EXPECT_EQ(Fake().translatedInputs.size(), 2u);
    }
}

// A byte length of 0 is done before the depth is looked at: nothing read, nothing
// written, no service call and no allocation, at every depth.
struct EmptyCase {
    const char* name;
    uint32_t count;
    uint32_t bits;
};

class TranslateBufferEmpty : public TranslateBufferTest, public testing::WithParamInterface<EmptyCase> {};

TEST_P(TranslateBufferEmpty, IsDoneWithoutTouchingAnything) {
    const EmptyCase& c = GetParam();
    std::vector<uint8_t> bytes(8, 0x11);
    EXPECT_EQ(Translate(bytes, c.count, c.bits, kIcmOk), bytes);
    // A null buffer is accepted when there is nothing to convert; with pixels to convert it is
    // refused.
    EXPECT_EQ(object->TranslateBuffer(nullptr, c.count, 0, c.bits), kIcmOk);
    EXPECT_TRUE(Fake().translatedInputs.empty());
    EXPECT_EQ(test_heap::AllocationCount(), 0);
}

// The length is count * 3 * (bits / 3) / 8 in whole bytes. Bits 2 gives samples of 0 bits, so even
// UINT32_MAX pixels have length 0.
const EmptyCase kEmptyCases[] = {
    {"Count0Bits0", 0, 0},   {"Count0Bits1", 0, 1},     {"Count0Bits8", 0, 8},
    {"Count0Bits16", 0, 16}, {"Count0Bits24", 0, 24},   {"Count0Bits27", 0, 27},
    {"Count0Bits32", 0, 32}, {"Count0Bits48", 0, 48},   {"Count0BitsMax", 0, UINT32_MAX},
    {"Count5Bits0", 5, 0},   {"CountMaxBits2", UINT32_MAX, 2},
    // One bit a sample: two pixels are 6 bits, short of a byte.
    {"Count2Bits3", 2, 3},
};
INSTANTIATE_TEST_SUITE_P(Lengths, TranslateBufferEmpty, testing::ValuesIn(kEmptyCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(TranslateBufferTest, RefusalsLeaveTheBufferUntouched) {
    struct Case {
        const char* name;
        uint32_t count;
        uint32_t bits;
        int32_t expected;
    };
    // 8 pixels at 3 bits are 24 bits, 3 whole bytes, so the length is not 0 and the depth decides.
    // 178956971 * 24 is 2^32 + 8: wrapped to 32 bits it would pass for a single byte.
    const Case cases[] = {
        {"TwoByteReadsOneByteWrites", 8, 3, kIcmNotAccepted},
        {"Bits8", 2, 8, kIcmNotAccepted},
        {"Bits32", 2, 32, kIcmNotAccepted},
        {"Bits27", 2, 27, kIcmNotAccepted},
        {"Bits51", 2, 51, kIcmNotAccepted},
        {"Bits23", 2, 23, kIcmNotAccepted},
        // 2^32 / 24 pixels of 8-bit samples make 2^32 bits: past 32-bit arithmetic.
        {"LengthPast32Bits", 178956971, 24, kIcmNotAccepted},
        {"LengthPast32Bits16", 89478486, 48, kIcmNotAccepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(12, 0x99);
        EXPECT_EQ(Translate(bytes, c.count, c.bits, c.expected), bytes);
    }
    EXPECT_TRUE(Fake().translatedInputs.empty());
    EXPECT_EQ(object->TranslateBuffer(nullptr, 2, 0, 24), kIcmNotAccepted);
}

TEST_F(TranslateBufferTest, WithoutATransformTheBufferIsKept) {
    DeleteColorTransform(object->transform);
    // Cleared so that the object does not delete the transform a second time.
    object->transform = nullptr;
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
    // The result equals that of a service failure at the first pixel, but there the buffer is
    // zeroed and here it is kept.
    EXPECT_EQ(Translate(bytes, 2, 24, kIcmServiceRefused), bytes);
}

TEST_F(TranslateBufferTest, NoMemoryForTheWorkingBuffersLeavesTheBufferUntouched) {
    std::vector<uint8_t> bytes = {9, 8, 7, 6, 5, 4};
    test_heap::ForEachFailedAllocation([&] { return object->TranslateBuffer(bytes.data(), 1, 0, 48); },
                                       [&](int64_t k, int32_t result) {
                                           if (k == 0) return;
                                           EXPECT_EQ(result, kIcmNotAccepted) << "allocation " << k;
                                           EXPECT_EQ(bytes, (std::vector<uint8_t>{9, 8, 7, 6, 5, 4}));
                                           // Init was not called, so the object holds no profile
                                           // name and the count can be 0.
                                           EXPECT_EQ(test_heap::OutstandingBlocks(), 0);
                                       });
}

TEST_F(CreateTransformTest, EveryAllocationFailureIsReportedAndLeavesNothing) {
    // A listed profile makes GetDeviceProfile allocate the list; without one there would be no
    // such allocation to fail.
    Fake().listed = {u"device.icm"};
    test_heap::ForEachFailedAllocation([&] { return object->CreateTransform(3, 2, 0); },
                                       [&](int64_t k, int32_t result) {
                                           EXPECT_EQ(Fake().liveProfiles, 0);
                                           EXPECT_EQ(Fake().liveGlobalBlocks, 0);
                                           EXPECT_EQ(result, k == 0 ? kIcmOk : kIcmNoDestination);
                                       });
}

}  // namespace
