// SPDX-License-Identifier: MIT
/* The colour service's settings and listings: the colour directory as the host sets it
   and the library reads it, device associations, and the two-call enumeration. */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/colour_service.h"
#include "colour_directory.h"
#include "scanfx/colour_setup.h"

namespace {

/* A case prints as its name in failure messages. */
template <typename Case> auto operator<<(std::ostream& out, const Case& c) -> decltype(c.name, out) {
    return out << c.name;
}

// ScanfxGetColourDirectory returns the length of the path without its NUL. A result that reaches
// the buffer size means the text did not fit, so it must be strictly smaller before the buffer is
// taken as the path.
std::string HostColourDirectory() {
    char buffer[4096];
    size_t length = ScanfxGetColourDirectory(buffer, sizeof buffer);
    EXPECT_LT(length, sizeof buffer);
    return buffer;
}

// GetColorDirectoryW counts in bytes: size goes in as the capacity and comes back as the bytes
// used, NUL included. The root, a single backslash, therefore reports 4. The zeroed buffer makes a
// failed call read as an empty path.
std::u16string ServiceColourDirectory() {
    WCHAR buffer[MAX_PATH] = {};
    DWORD size = sizeof buffer;
    EXPECT_TRUE(GetColorDirectoryW(nullptr, buffer, &size));
    EXPECT_EQ(size, (std::u16string(buffer).size() + 1) * sizeof(WCHAR));
    return buffer;
}

/* The host's form of the directory restored after each test. */
class ColourDirectorySetting : public ::testing::Test {
  protected:
    // The setting outlives a test, so without this reset the next one would start from the path
    // set last. A null path brings back the default.
    void TearDown() override { ScanfxSetColourDirectory(nullptr); }
};

struct DirectoryCase {
    const char* name;
    const char* set;          /* as the host gives it */
    const char* kept;         /* as the host reads it back */
    const char16_t* reported; /* as the library reads it */
};

class ColourDirectoryForms : public ColourDirectorySetting, public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(ColourDirectoryForms, HostSetsWhatTheLibraryReadsWithBackslashes) {
    const DirectoryCase& c = GetParam();
    ASSERT_EQ(ScanfxSetColourDirectory(c.set), 1);
    EXPECT_EQ(HostColourDirectory(), c.kept);
    EXPECT_EQ(ServiceColourDirectory(), c.reported);
}

// Trailing slashes go, but the root's only slash stays, since dropping it would leave an empty
// path, which is refused. A relative path stays relative, and the camera sign checks that a
// character needing a surrogate pair survives the change to UTF-16.
const DirectoryCase kDirectoryCases[] = {
    {"Absolute", "/tmp/x/color/icc", "/tmp/x/color/icc", u"\\tmp\\x\\color\\icc"},
    {"TrailingSlashesDropped", "/tmp/x/color/icc//", "/tmp/x/color/icc", u"\\tmp\\x\\color\\icc"},
    {"Root", "/", "/", u"\\"},
    {"Relative", "profiles/icc", "profiles/icc", u"profiles\\icc"},
    {"NonAscii", "/tmp/Prüf Δ/📷", "/tmp/Prüf Δ/📷", u"\\tmp\\Prüf Δ\\📷"},
};
INSTANTIATE_TEST_SUITE_P(, ColourDirectoryForms, ::testing::ValuesIn(kDirectoryCases), CaseName());

struct RefusedDirectoryCase {
    const char* name;
    // Held as a std::string because some entries are joined at start-up; a plain pointer into such
    // a temporary would dangle.
    std::string directory;
};

class RefusedColourDirectories : public ColourDirectorySetting,
                                 public ::testing::WithParamInterface<RefusedDirectoryCase> {};

TEST_P(RefusedColourDirectories, ChangeNothing) {
    // A known path goes in first, so that a refused call which cleared or replaced the setting
    // would show in the last check.
    ASSERT_EQ(ScanfxSetColourDirectory("/tmp/kept"), 1);
    EXPECT_EQ(ScanfxSetColourDirectory(GetParam().directory.c_str()), 0);
    EXPECT_EQ(HostColourDirectory(), "/tmp/kept");
}

/* A colour directory path holds at most 259 UTF-16 code units; a character outside
   the Basic Multilingual Plane takes two of them. */
std::string Camera(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "📷";
    return text;
}
// Both long entries come to 260 code units, one over the limit: 1 + 259 for the plain one, 1 + 2 *
// 129 + 1 for the other. A limit counted in characters would let the second through. The byte 0xFF
// cannot occur in UTF-8.
const RefusedDirectoryCase kRefusedDirectories[] = {
    {"Empty", ""},
    {"LongerThanAPath", "/" + std::string(259, 'a')},
    {"LongerThanAPathInCodeUnits", "/" + Camera(129) + "a"}, /* 131 characters */
    {"NotUtf8", "/tmp/\xff"},
};
INSTANTIATE_TEST_SUITE_P(, RefusedColourDirectories, ::testing::ValuesIn(kRefusedDirectories), CaseName());

TEST_F(ColourDirectorySetting, LongestPathIsAccepted) {
    const std::string longest = "/" + Camera(128) + "aa"; /* 259 code units, 515 bytes */
    ASSERT_EQ(ScanfxSetColourDirectory(longest.c_str()), 1);
    EXPECT_EQ(HostColourDirectory(), longest);
    EXPECT_EQ(ServiceColourDirectory().size(), MAX_PATH - 1);
}

TEST_F(ColourDirectorySetting, TooSmallBuffersAreLeftAloneAndTheSizeReported) {
    ASSERT_EQ(ScanfxSetColourDirectory("/tmp/x"), 1);
    // The library's form \tmp\x has six code units and a NUL, which makes 14 bytes. The array has
    // 16, so the first refusal rests on the size passed in alone, and the later one with a full
    // size on the machine name.
    const DWORD needed = 7 * sizeof(WCHAR);
    WCHAR buffer[8];
    for (WCHAR& unit : buffer) unit = u'#';
    DWORD size = needed - 1;
    EXPECT_FALSE(GetColorDirectoryW(nullptr, buffer, &size));
    EXPECT_EQ(size, needed);
    EXPECT_EQ(std::u16string(buffer, 8), u"########");
    // A null buffer with size 0 asks for the size: the call still returns false, but writes the
    // bytes needed.
    size = 0;
    EXPECT_FALSE(GetColorDirectoryW(nullptr, nullptr, &size));
    EXPECT_EQ(size, needed);
    size = sizeof buffer;
    EXPECT_FALSE(GetColorDirectoryW(u"elsewhere", buffer, &size));
    EXPECT_FALSE(GetColorDirectoryW(nullptr, buffer, nullptr));

    // Six bytes take the characters of /tmp/x but not the NUL. The host call then empties the
    // buffer instead of leaving it alone, and still returns the full length.
    char text[6];
    memset(text, '#', sizeof text);
    EXPECT_EQ(ScanfxGetColourDirectory(text, sizeof text), 6u);
    EXPECT_EQ(text[0], 0);
    EXPECT_EQ(ScanfxGetColourDirectory(nullptr, 0), 6u);
}

TEST_F(ColourDirectorySetting, DefaultIsTheBuildTreesFolderWithTheSrgbProfile) {
    // Another path is set first so that the default has to be brought back by the null call, not
    // merely be left from start-up.
    ASSERT_EQ(ScanfxSetColourDirectory("/tmp/elsewhere"), 1);
    ASSERT_EQ(ScanfxSetColourDirectory(nullptr), 1);
    ASSERT_EQ(HostColourDirectory(), SCANFX_TEST_BUILD_COLOUR_DIR);

    std::u16string path = ServiceColourDirectory() + u"\\sRGB Color Space Profile.icm";
    // The record points at the path's characters, so path has to outlive the open call. The size
    // is in bytes and counts the NUL.
    PROFILE record = {PROFILE_FILENAME, path.data(), static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR))};
    HPROFILE profile = OpenColorProfileW(&record, PROFILE_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(profile, nullptr);
    EXPECT_TRUE(IsColorProfileValid(profile, nullptr));
    EXPECT_TRUE(CloseColorProfile(profile));
}

// Little CMS stamps a profile with the time it is made: the build's sRGB profile, which
// every conversion to sRGB embeds, carries a fixed date instead, so that two builds of
// the same sources write the same bytes.
TEST(BuildSrgbProfile, CarriesAFixedCreationDate) {
    const std::string path = std::string(SCANFX_TEST_BUILD_COLOUR_DIR) + "/sRGB Color Space Profile.icm";
    FILE* file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr) << path;
    // An ICC header keeps its creation date in bytes 24 to 35, as six big-endian 16-bit numbers,
    // so the first 36 bytes are enough.
    unsigned char header[36] = {};
    const size_t got = fread(header, 1, sizeof header, file);
    fclose(file);
    ASSERT_EQ(got, sizeof header);
    const unsigned char kFixed[12] = {0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}; /* 2026-01-01 00:00:00 */
    EXPECT_EQ(memcmp(header + 24, kFixed, sizeof kFixed), 0);
}

// The record keeps the device pointer without a copy, so the name must live as long as the record.
// dwFields says which criteria apply; a caller that wants fewer changes it afterwards.
ENUMTYPEW DeviceRecord(const WCHAR* device, DWORD deviceClass) {
    ENUMTYPEW record = {};
    record.dwSize = sizeof record;
    record.dwVersion = ENUM_TYPE_VERSION;
    record.dwFields = ET_DEVICENAME | ET_DEVICECLASS;
    record.pDeviceName = device;
    record.dwDeviceClass = deviceClass;
    return record;
}

/* The names of a filled list buffer, checking that it ends with the extra NUL exactly
   at its last two bytes. */
std::vector<std::u16string> NamesOf(const std::vector<BYTE>& buffer) {
    // A NUL met while name is empty is the one that closes the whole list. For a, NUL, b, NUL, NUL
    // the buffer has 10 bytes: the names close at offsets 2 and 6, and the last NUL at offset 8
    // ends at byte 10, the buffer's size.
    std::vector<std::u16string> names;
    std::u16string name;
    for (size_t offset = 0; offset + sizeof(WCHAR) <= buffer.size(); offset += sizeof(WCHAR)) {
        WCHAR unit;
        memcpy(&unit, buffer.data() + offset, sizeof unit);
        if (unit != 0) {
            name.push_back(unit);
        } else if (!name.empty()) {
            names.push_back(name);
            name.clear();
        } else {
            EXPECT_EQ(offset + sizeof(WCHAR), buffer.size()) << "the list ends before its buffer";
            return names;
        }
    }
    ADD_FAILURE() << "the list has no final NUL";
    return names;
}

/* Both calls of the protocol, checking that they agree; the names listed. */
std::vector<std::u16string> ListProfiles(ENUMTYPEW record) {
    // A false result is taken as an empty list, and size and count must then both be 0. The record
    // is passed by value because the call wants a non-const pointer, so the caller's copy cannot
    // change.
    DWORD size = 0;
    DWORD count = 0;
    if (!EnumColorProfilesW(nullptr, &record, nullptr, &size, &count)) {
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(count, 0u);
        return {};
    }
    std::vector<BYTE> buffer(size);
    DWORD filledSize = size;
    DWORD filledCount = 0;
    EXPECT_TRUE(EnumColorProfilesW(nullptr, &record, buffer.data(), &filledSize, &filledCount));
    EXPECT_EQ(filledSize, size);
    EXPECT_EQ(filledCount, count);
    std::vector<std::u16string> names = NamesOf(buffer);
    EXPECT_EQ(names.size(), count);
    return names;
}

using Names = std::vector<std::u16string>;

class EnumColorProfiles : public ColourDirectoryTest {};

TEST_F(EnumColorProfiles, FirstCallReportsCountAndBytesSecondFillsTheList) {
    const WCHAR* device = u"Two-call scanner";
    ASSERT_EQ(AssociateColorProfileWithDeviceW(nullptr, u"Scanner.icc", device), 1);
    ASSERT_EQ(AssociateColorProfileWithDeviceW(nullptr, u"Prüfdruck Δ.icc", device), 1);
    ENUMTYPEW record = DeviceRecord(device, CLASS_SCANNER);

    DWORD size = 0;
    DWORD count = 0;
    ASSERT_TRUE(EnumColorProfilesW(nullptr, &record, nullptr, &size, &count));
    EXPECT_EQ(count, 2u);
    // Scanner.icc takes 12 units with its NUL, Prüfdruck Δ.icc takes 16, and the list's extra NUL
    // is one more: 29 units, 58 bytes.
    EXPECT_EQ(size, (12 + 16 + 1) * sizeof(WCHAR));

    /* The library hands over twice the size, with the size variable as it was left. */
    std::vector<BYTE> buffer(2 * size, 0xAB);
    count = 0;
    ASSERT_TRUE(EnumColorProfilesW(nullptr, &record, buffer.data(), &size, &count));
    EXPECT_EQ(count, 2u);
    // The buffer has 116 bytes while the list fills 58. NamesOf wants the final NUL at the very
    // end, so the filler after it is cut off first.
    buffer.resize(size);
    EXPECT_EQ(NamesOf(buffer), (Names{u"Scanner.icc", u"Prüfdruck Δ.icc"}));
}

TEST_F(EnumColorProfiles, TooSmallBufferIsLeftAloneAndTheSizeReported) {
    const WCHAR* device = u"Small-buffer scanner";
    ASSERT_EQ(AssociateColorProfileWithDeviceW(nullptr, u"Scanner.icc", device), 1);
    ENUMTYPEW record = DeviceRecord(device, CLASS_SCANNER);
    const DWORD needed = (12 + 1) * sizeof(WCHAR);
    // The list needs 26 bytes, so the calls get 25, 24 and 0. With 24 the name and its own NUL
    // would fit, but not the extra one. The 0xAB filler reveals even a partial write.
    for (DWORD given : {needed - 1, needed - 2, DWORD{0}}) {
        std::vector<BYTE> buffer(needed, 0xAB);
        DWORD size = given;
        DWORD count = 0;
        EXPECT_FALSE(EnumColorProfilesW(nullptr, &record, buffer.data(), &size, &count)) << given;
        EXPECT_EQ(size, needed) << given;
        EXPECT_EQ(buffer, std::vector<BYTE>(needed, 0xAB)) << given;
    }
}

struct DeviceCase {
    const char* name;
    std::vector<const char16_t*> associated; /* in this order */
    DWORD deviceClass;
    Names listed;
};

class DeviceProfiles : public ColourDirectoryTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceProfiles, AreTheAssociatedOnesOfTheClassInOrder) {
    const DeviceCase& c = GetParam();
    const std::string name = c.name;
    // The device is named after the case, which gives each case its own list. Widening char by
    // char is right only while case names stay ASCII.
    const std::u16string device = u"Device " + std::u16string(name.begin(), name.end());
    for (const char16_t* profile : c.associated)
        ASSERT_EQ(AssociateColorProfileWithDeviceW(nullptr, profile, device.c_str()), 1);
    EXPECT_EQ(ListProfiles(DeviceRecord(device.c_str(), c.deviceClass)), c.listed);
}

// Every association here must return 1, even for a missing file, a folder or a broken profile;
// those drop out when the list is made. A repeated association also returns 1 but adds nothing.
const DeviceCase kDeviceCases[] = {
    {"FirstOfSeveral",
     {u"Two Intents.icc", u"Scanner.icc", u"Prüfdruck Δ.icc"},
     CLASS_SCANNER,
     {u"Two Intents.icc", u"Scanner.icc", u"Prüfdruck Δ.icc"}},
    {"DisplayProfileNotListedForTheScanner", {u"Wide Gamut.icc", u"Scanner.icc"}, CLASS_SCANNER, {u"Scanner.icc"}},
    {"DisplayClass",
     {u"Wide Gamut.icc", u"Scanner.icc", u"sRGB Color Space Profile.icm"},
     CLASS_MONITOR,
     {u"Wide Gamut.icc", u"sRGB Color Space Profile.icm"}},
    {"MissingFolderAndNonProfileNotListed",
     {u"Missing.icc", u"Folder.icc", u"Broken.icc", u"Farbe 📷.icc"},
     CLASS_SCANNER,
     {u"Farbe 📷.icc"}},
    {"DuplicateKeepsItsFirstPlace",
     {u"Scanner.icc", u"Two Intents.icc", u"Scanner.icc"},
     CLASS_SCANNER,
     {u"Scanner.icc", u"Two Intents.icc"}},
    {"NoneOfTheClass", {u"Wide Gamut.icc"}, CLASS_SCANNER, {}},
    {"NoneAssociated", {}, CLASS_SCANNER, {}},
};
INSTANTIATE_TEST_SUITE_P(, DeviceProfiles, ::testing::ValuesIn(kDeviceCases), CaseName());

TEST_F(EnumColorProfiles, DevicesKeepTheirOwnLists) {
    ASSERT_EQ(AssociateColorProfileWithDeviceW(nullptr, u"Scanner.icc", u"Lists A"), 1);
    ASSERT_EQ(AssociateColorProfileWithDeviceW(nullptr, u"Two Intents.icc", u"Lists B"), 1);
    EXPECT_EQ(ListProfiles(DeviceRecord(u"Lists A", CLASS_SCANNER)), Names{u"Scanner.icc"});
    // Device names are case-sensitive: "lists a" is another device than "Lists A" and has nothing
    // associated.
    EXPECT_EQ(ListProfiles(DeviceRecord(u"lists a", CLASS_SCANNER)), Names{});
}

TEST_F(EnumColorProfiles, WithoutADeviceListsTheProfilesOfTheDirectory) {
    // With the device name bit cleared, a null name is no error, and the directory itself is
    // listed instead of a device's associations.
    ENUMTYPEW record = DeviceRecord(nullptr, CLASS_SCANNER);
    record.dwFields = ET_DEVICECLASS;
    EXPECT_EQ(ListProfiles(record), (Names{u"Farbe 📷.icc", u"Prüfdruck Δ.icc", u"Scanner.icc", u"Two Intents.icc"}));
    /* Only headers are read: a profile with an unreadable tag is still listed. */
    record.dwFields = 0;
    // With no criteria, profiles of other classes join the four above. Names come in code unit
    // order, which puts sRGB last because a small s sorts after the capitals.
    EXPECT_EQ(ListProfiles(record),
              (Names{u"Bad Tag.icc", u"Farbe 📷.icc", u"Grey.icc", u"No Curves.icc", u"Prüfdruck Δ.icc", u"Scanner.icc",
                     u"Two Intents.icc", u"Wide Gamut.icc", u"sRGB Color Space Profile.icm"}));
}

TEST_F(EnumColorProfiles, DisassociatingRemovesThatProfileOnly) {
    const WCHAR* device = u"Disassociating scanner";
    ASSERT_EQ(AssociateColorProfileWithDeviceW(nullptr, u"Scanner.icc", device), 1);
    ASSERT_EQ(AssociateColorProfileWithDeviceW(nullptr, u"Two Intents.icc", device), 1);
    EXPECT_EQ(DisassociateColorProfileFromDeviceW(nullptr, u"Scanner.icc", device), 1);
    EXPECT_EQ(DisassociateColorProfileFromDeviceW(nullptr, u"Scanner.icc", device), 0);
    EXPECT_EQ(DisassociateColorProfileFromDeviceW(nullptr, u"Scanner.icc", u"Unknown scanner"), 0);
    EXPECT_EQ(ListProfiles(DeviceRecord(device, CLASS_SCANNER)), Names{u"Two Intents.icc"});
    /* Associated again, it comes last. */
    ASSERT_EQ(AssociateColorProfileWithDeviceW(nullptr, u"Scanner.icc", device), 1);
    EXPECT_EQ(ListProfiles(DeviceRecord(device, CLASS_SCANNER)), (Names{u"Two Intents.icc", u"Scanner.icc"}));
}

TEST(AssociateColorProfileWithDevice, RefusesMachinesAndMissingOrIllFormedNames) {
    // A high surrogate followed by a full stop has no partner, so the name is not valid UTF-16.
    const char16_t loneSurrogate[] = {u'a', 0xD800, u'.', u'i', 0};
    EXPECT_EQ(AssociateColorProfileWithDeviceW(u"elsewhere", u"Scanner.icc", u"Scanner"), 0);
    EXPECT_EQ(AssociateColorProfileWithDeviceW(nullptr, nullptr, u"Scanner"), 0);
    EXPECT_EQ(AssociateColorProfileWithDeviceW(nullptr, u"", u"Scanner"), 0);
    EXPECT_EQ(AssociateColorProfileWithDeviceW(nullptr, u"Scanner.icc", nullptr), 0);
    EXPECT_EQ(AssociateColorProfileWithDeviceW(nullptr, u"Scanner.icc", u""), 0);
    EXPECT_EQ(AssociateColorProfileWithDeviceW(nullptr, loneSurrogate, u"Scanner"), 0);
    EXPECT_EQ(DisassociateColorProfileFromDeviceW(u"elsewhere", u"Scanner.icc", u"Scanner"), 0);
}

struct BadEnumCase {
    const char* name;
    // The pointers are passed by reference, so a case can swap one for null or reach through it
    // and alter the record.
    void (*spoil)(const WCHAR*& machine, ENUMTYPEW*& record, DWORD*& size, DWORD*& count);
};

class BadEnumCalls : public ColourDirectoryTest, public ::testing::WithParamInterface<BadEnumCase> {};

TEST_P(BadEnumCalls, AreRefused) {
    const WCHAR* device = u"Refusing scanner";
    ASSERT_EQ(AssociateColorProfileWithDeviceW(nullptr, u"Scanner.icc", device), 1);
    ENUMTYPEW goodRecord = DeviceRecord(device, CLASS_SCANNER);
    DWORD goodSize = 0;
    DWORD goodCount = 0;
    const WCHAR* machine = nullptr;
    ENUMTYPEW* record = &goodRecord;
    DWORD* size = &goodSize;
    DWORD* count = &goodCount;
    // The unspoiled call must succeed first; otherwise the refusal below could come from something
    // other than the one change.
    ASSERT_TRUE(EnumColorProfilesW(machine, record, nullptr, size, count));
    GetParam().spoil(machine, record, size, count);
    EXPECT_FALSE(EnumColorProfilesW(machine, record, nullptr, size, count));
}

// The lambdas capture nothing, so they convert to the plain function pointer in the struct.
// NoDeviceName leaves ET_DEVICENAME set, which is what makes the null name an error.
const BadEnumCase kBadEnumCases[] = {
    {"Machine", [](const WCHAR*& m, ENUMTYPEW*&, DWORD*&, DWORD*&) { m = u"elsewhere"; }},
    {"NoRecord", [](const WCHAR*&, ENUMTYPEW*& r, DWORD*&, DWORD*&) { r = nullptr; }},
    {"RecordSize", [](const WCHAR*&, ENUMTYPEW*& r, DWORD*&, DWORD*&) { r->dwSize -= 4; }},
    {"RecordVersion", [](const WCHAR*&, ENUMTYPEW*& r, DWORD*&, DWORD*&) { r->dwVersion = 0x200; }},
    {"UnknownField", [](const WCHAR*&, ENUMTYPEW*& r, DWORD*&, DWORD*&) { r->dwFields |= 0x2; }},
    {"NoDeviceName", [](const WCHAR*&, ENUMTYPEW*& r, DWORD*&, DWORD*&) { r->pDeviceName = nullptr; }},
    {"NoSize", [](const WCHAR*&, ENUMTYPEW*&, DWORD*& s, DWORD*&) { s = nullptr; }},
    {"NoCount", [](const WCHAR*&, ENUMTYPEW*&, DWORD*&, DWORD*& c) { c = nullptr; }},
};
INSTANTIATE_TEST_SUITE_P(, BadEnumCalls, ::testing::ValuesIn(kBadEnumCases), CaseName());

} // namespace
