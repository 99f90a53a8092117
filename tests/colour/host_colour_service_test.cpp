// SPDX-License-Identifier: MIT
/* A host's own colour service: the scripted service, defined in this program, takes
   the place of libscanfx_platform.so's for libscanfx.so, which calls the service
   through its scanfx_ symbols. */
#include <gtest/gtest.h>

#include <string>

#include "scanfx/scanfx.h"
#include "support/fake_colour_service.h"

TEST(HostColourService, TakesThePlaceOfThePlatformsInTheSharedLibrary) {
    ResetFake();
    Fake().directory = u"C:\\Host colours";
    CICMFunction* icm = nullptr;
    ASSERT_EQ(CreateICMObj(&icm), 1);
    WCHAR path[260] = {};
    EXPECT_EQ(icm->GetDefaultProfile(path), kIcmOk);
    EXPECT_EQ(std::u16string(path), u"C:\\Host colours\\sRGB Color Space Profile.icm");
    DeleteICMObj(icm);
}
