// SPDX-License-Identifier: MIT
// The colour-management object over the real colour service: profiles resolved in a
// temporary colour directory, transforms built by the service, and translations
// compared with Little CMS 2 called directly on the same profiles.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "colour/icm_func.h"
#include "platform/windows_path.h"
#include "scanfx/colour_setup.h"
#include "support/icc_profiles.h"
#include "support/test_heap.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory, set as the colour directory, with four RGB profiles
// in it. TearDown takes back the associations while that directory is still set; only then is the
// setting cleared and the files removed.
class RealColourService : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the directory's unique name over the six X's, so it needs a writable
        // string that outlives the call.
        std::string pattern = (fs::temp_directory_path() / "scanfx-icc-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        icc_profiles::WriteSrgb(File("sRGB Color Space Profile.icm"));
        icc_profiles::WriteWideRgb(File("Wide Gamut ü.icc"));
        icc_profiles::WriteScannerRgb(File("scanner.icc"));
        icc_profiles::WriteSrgb(File("display.icc"));
        ASSERT_EQ(ScanfxSetColourDirectory(root_.c_str()), 1);
        ToWindowsPath(root_.string(), windowsRoot_);
        test_heap::Reset();
    }
    void TearDown() override {
        // Both are taken back whether or not the test associated them, and the results are not
        // looked at. Tests share kDevice, so an association left behind could become the
        // destination of a later one.
        DisassociateColorProfileFromDeviceW(nullptr, u"display.icc", kDevice);
        DisassociateColorProfileFromDeviceW(nullptr, u"scanner.icc", kDevice);
        ScanfxSetColourDirectory(nullptr);
        fs::remove_all(root_);
        EXPECT_EQ(test_heap::OutstandingBlocks(), 0);
    }
    std::string File(const std::string& name) const { return (root_ / name).string(); }

    // What Little CMS 2 gives for the same 16-bit transform, one pixel at a time.
    std::vector<uint16_t> Direct(const std::string& source, const std::string& destination,
                                 const std::vector<uint16_t>& in) {
        cmsHPROFILE s = cmsOpenProfileFromFile(source.c_str(), "r");
        cmsHPROFILE d = cmsOpenProfileFromFile(destination.c_str(), "r");
        // The comparisons are exact, so intent, precalculation flag and sample type here must lead
        // to the same numbers as the service's transform.
        cmsHTRANSFORM t = cmsCreateTransform(s, TYPE_RGB_16, d, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
                                             cmsFLAGS_HIGHRESPRECALC);
        std::vector<uint16_t> out(in.size());
        // One call a pixel; in must hold whole pixels, a multiple of 3 samples, or the last call
        // would read and write past the vectors.
        for (size_t i = 0; i < in.size(); i += 3) cmsDoTransform(t, &in[i], &out[i], 1);
        cmsDeleteTransform(t);
        cmsCloseProfile(s);
        cmsCloseProfile(d);
        return out;
    }

    static constexpr const WCHAR* kDevice = u"Flatbed Scanner 1";
    fs::path root_;
    std::u16string windowsRoot_;
};

// The standard fixes mt19937's sequence for a seed, so a failing sample index points to the same
// data on every run. Only the low 8 bits of each number are used.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

TEST_F(RealColourService, ConvertsAsLittleCmsDoesAtBothDepths) {
    CICMFunc object;
    // No profile is associated with kDevice in this test, so the destination is the default sRGB
    // profile, the one Direct is given.
    object.Init(0, kDevice, 0, u"Wide Gamut ü.icc");
    ASSERT_EQ(object.CreateTransform(3, 2, 0), kIcmOk);
    ASSERT_NE(object.transform, nullptr);
    const std::string source = File("Wide Gamut ü.icc");
    const std::string destination = File("sRGB Color Space Profile.icm");

    const uint32_t pixels = 500;
    std::vector<uint8_t> bytes8 = RandomBytes(pixels * 3, 1);
    std::vector<uint16_t> in8(bytes8.begin(), bytes8.end());
    // Widened so that 0 stays 0 and 255 becomes 65535: 255 * 257 = 65535, and 128 * 257 = 0x8080.
    for (uint16_t& v : in8) v = static_cast<uint16_t>(v * 257);
    std::vector<uint16_t> expected8 = Direct(source, destination, in8);
    std::vector<uint8_t> converted8 = bytes8;
    ASSERT_EQ(object.TranslateBuffer(converted8.data(), pixels, 0, 24), kIcmOk);
    for (size_t i = 0; i < converted8.size(); ++i)
        ASSERT_EQ(converted8[i], expected8[i] / 257) << "sample " << i;

    std::vector<uint8_t> bytes16 = RandomBytes(pixels * 6, 2);
    std::vector<uint16_t> in16(pixels * 3);
    for (size_t i = 0; i < in16.size(); ++i) in16[i] = static_cast<uint16_t>(bytes16[2 * i] | bytes16[2 * i + 1] << 8);
    // Computed before TranslateBuffer overwrites bytes16. in16 holds the samples read low byte
    // first, 0x34 0x12 being 0x1234.
    std::vector<uint16_t> expected16 = Direct(source, destination, in16);
    ASSERT_EQ(object.TranslateBuffer(bytes16.data(), pixels, 0, 48), kIcmOk);
    for (size_t i = 0; i < expected16.size(); ++i)
        ASSERT_EQ(bytes16[2 * i] | bytes16[2 * i + 1] << 8, expected16[i]) << "sample " << i;
}

TEST_F(RealColourService, TheDevicesScannerProfileIsTheDestination) {
    // A display-class profile associated first is not one of the scanner's.
    ASSERT_EQ(AssociateColorProfileWithDeviceW(nullptr, u"display.icc", kDevice), 1);
    ASSERT_EQ(AssociateColorProfileWithDeviceW(nullptr, u"scanner.icc", kDevice), 1);
    CICMFunc object;
    object.Init(0, kDevice, 0, u"Wide Gamut ü.icc");
    WCHAR destination[MAX_PATH] = {};
    ASSERT_EQ(object.GetDeviceProfile(destination), kIcmOk);
    EXPECT_EQ(std::u16string(destination), windowsRoot_ + u"\\scanner.icc");
    EXPECT_EQ(object.CreateTransform(3, 2, 0), kIcmOk);

    // Another device has none of its own and gets sRGB.
    CICMFunc other;
    other.Init(0, u"Another Scanner", 0, u"");
    ASSERT_EQ(other.GetDeviceProfile(destination), kIcmOk);
    EXPECT_EQ(std::u16string(destination), windowsRoot_ + u"\\sRGB Color Space Profile.icm");
}

TEST_F(RealColourService, RefusalsOfTheServiceAreReported) {
    CICMFunc object;
    object.Init(0, kDevice, 0, u"Wide Gamut ü.icc");
    EXPECT_EQ(object.CreateTransform(0, 2, 0), kIcmNoDestination);
    EXPECT_EQ(object.CreateTransform(1, 2, 0), kIcmNoDestination);
    EXPECT_EQ(object.transform, nullptr);

    // A grey source makes no RGB transform; a broken or missing destination is refused.
    icc_profiles::WriteGrey(File("grey.icc"));
    // The grey profile is in the colour directory, so its name resolves and the refusal comes from
    // building the transform.
    object.Init(0, kDevice, 0, u"grey.icc");
    EXPECT_EQ(object.CreateTransform(3, 2, 0), kIcmServiceRefused);
    EXPECT_EQ(object.transform, nullptr);

    object.Init(0, kDevice, 0, u"Wide Gamut ü.icc");
    // The source is good again; only the destination is overwritten, and further down removed. Its
    // path is still resolved in both cases, and the refusal comes from the service.
    icc_profiles::WriteBroken(File("sRGB Color Space Profile.icm"));
    EXPECT_EQ(object.CreateTransform(3, 2, 0), kIcmServiceRefused);
    fs::remove(File("sRGB Color Space Profile.icm"));
    EXPECT_EQ(object.CreateTransform(3, 2, 0), kIcmServiceRefused);
}

TEST_F(RealColourService, ASecondTransformReplacesTheFirst) {
    CICMFunc object;
    object.Init(0, kDevice, 0, u"Wide Gamut ü.icc");
    ASSERT_EQ(object.CreateTransform(3, 2, 0), kIcmOk);
    ASSERT_EQ(object.CreateTransform(3, 2, 0), kIcmOk); // the first is released: no leak at exit
    std::vector<uint8_t> pixel = {255, 255, 255};
    EXPECT_EQ(object.TranslateBuffer(pixel.data(), 1, 0, 24), kIcmOk);
    EXPECT_EQ(pixel, (std::vector<uint8_t>{255, 255, 255})); // white stays white, relative colorimetric
}

TEST_F(RealColourService, EachFailedAllocationKeepsTheTransformAndTheBuffer) {
    // The device has a profile of its own, so CreateTransform reaches the allocation of
    // the device's profile list. A failure there or in TranslateBuffer's working buffers
    // is reported, keeps the transform held and the caller's pixels, and leaks nothing,
    // in the library's heap or in the service.
    ASSERT_EQ(AssociateColorProfileWithDeviceW(nullptr, u"scanner.icc", kDevice), 1);
    CICMFunc object;
    object.Init(0, kDevice, 0, u"display.icc"); // sRGB to the scanner's wide primaries
    ASSERT_EQ(object.CreateTransform(3, 2, 0), kIcmOk);
    const HTRANSFORM held = object.transform;
    // The object keeps blocks of its own, such as its profile name, so failures are compared with
    // this count and not with 0.
    const int64_t outstanding = test_heap::OutstandingBlocks();
    // k is the number of the allocation made to fail, and 0 marks the run in which none fails.
    // That run has to come last: it replaces held, and the other runs expect held to be in place.
    const int64_t allocations = test_heap::ForEachFailedAllocation(
        [&] { return object.CreateTransform(3, 2, 0); },
        [&](int64_t k, int32_t result) {
            if (k == 0) {
                EXPECT_EQ(result, kIcmOk);
                return;
            }
            // SelectProfiles turns GetDeviceProfile's kIcmNoListMemory into kIcmNoDestination,
            // which CreateTransform passes on.
            EXPECT_EQ(result, kIcmNoDestination) << "allocation " << k;
            EXPECT_EQ(object.transform, held) << "allocation " << k;
            EXPECT_EQ(test_heap::OutstandingBlocks(), outstanding) << "allocation " << k;
        });
    // Without this the test would pass even if no allocation were ever reached.
    EXPECT_GE(allocations, 1);
    ASSERT_NE(object.transform, nullptr);

    for (uint32_t bits : {24u, 48u}) {
        // 7 pixels are 21 bytes at 24 bits and 42 at 48; bits also serves as the seed.
        const std::vector<uint8_t> original = RandomBytes(7 * bits / 8, bits);
        std::vector<uint8_t> converted = original;
        test_heap::ForEachFailedAllocation(
            [&] { return object.TranslateBuffer(converted.data(), 7, 0, bits); },
            [&](int64_t k, int32_t result) {
                if (k == 0) {
                    EXPECT_EQ(result, kIcmOk);
                    // The two profiles have different primaries, so a buffer left unconverted
                    // shows up here.
                    EXPECT_NE(converted, original);
                    return;
                }
                EXPECT_EQ(result, kIcmNotAccepted) << bits << " bits, allocation " << k;
                EXPECT_EQ(converted, original) << bits << " bits, allocation " << k;
                EXPECT_EQ(test_heap::OutstandingBlocks(), outstanding) << bits << " bits, allocation " << k;
            });
    }
}

}  // namespace
