// SPDX-License-Identifier: MIT
// The library's boundary as a host sees it, through libscanfx.so: factories, destroy
// functions, the exported special members and the tables they set, and a host's
// exception passing through Scale.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "scanfx/scanfx.h"

// The exported tables of virtual operations. An object's table pointer points two
// pointers into its table, past the offset to the top and the type information.
extern "C" const char _ZTV12CICMFunction[];
extern "C" const char _ZTV14CSImageEnhance[];
extern "C" const char _ZTV15CS_ImageEnhance[];

namespace {

const void* AddressPoint(const char* table) { return table + 2 * sizeof(void*); }

// Reads the table pointer of a live object, or of one whose destructor has just run.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
const void* TablePointer(const void* object) {
    const void* table;
    memcpy(&table, object, sizeof(table));
    return table;
}
#pragma GCC diagnostic pop

// When set, the next operator new in the process throws, the library's included.
bool failNextNew = false;

// A record that copies the rows SetData hands over and adopts them.
class Record : public CS_ImageData {
public:
    Record(int32_t w, int32_t h, int32_t bpp, std::vector<uint8_t> rows) : data(std::move(rows)) {
        width = w;
        height = h;
        bitsPerPixel = bpp;
        bytesPerLine = 0;
        pixels = data.data();
    }
    void HostOperation() override {}
    int32_t SetData(uint8_t* rows, uint32_t byteCount, uint32_t) override {
        data.assign(rows, rows + byteCount);
        pixels = data.data();
        return 1;
    }
    std::vector<uint8_t> data;
};

} // namespace

// A replacement of the global allocation functions, which the library uses too.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    if (failNextNew) {
        failNextNew = false;
        throw std::bad_alloc();
    }
    void* block = malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void operator delete(void* block) noexcept { free(block); }
void operator delete(void* block, size_t) noexcept { free(block); }

TEST(Factories, CreateDistinctObjectsAndReturnOne) {
    CSImageEnhance* a = nullptr;
    CSImageEnhance* b = nullptr;
    EXPECT_EQ(CreateImgEnhObj(&a), 1);
    EXPECT_EQ(CreateImgEnhObj(&b), 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(TablePointer(a), AddressPoint(_ZTV15CS_ImageEnhance));
    EXPECT_EQ(DeleteImgEnhObj(a), 1);
    EXPECT_EQ(DeleteImgEnhObj(b), 1);

    CICMFunction* c = nullptr;
    CICMFunction* d = nullptr;
    EXPECT_EQ(CreateICMObj(&c), 1);
    EXPECT_EQ(CreateICMObj(&d), 1);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, d);
    // Destroyed right after creation: nothing to release but the object.
    EXPECT_EQ(DeleteICMObj(c), 1);
    EXPECT_EQ(DeleteICMObj(d), 1);
}

TEST(Factories, DestroyFunctionsAcceptNull) {
    EXPECT_EQ(DeleteImgEnhObj(nullptr), 1);
    EXPECT_EQ(DeleteICMObj(nullptr), 1);
}

TEST(Factories, OutOfMemoryRaisesBadAllocAndStoresNothing) {
    CSImageEnhance* sentinel = reinterpret_cast<CSImageEnhance*>(&failNextNew);
    CSImageEnhance* enhance = sentinel;
    failNextNew = true;
    EXPECT_THROW(CreateImgEnhObj(&enhance), std::bad_alloc);
    EXPECT_EQ(enhance, sentinel);

    CICMFunction* icmSentinel = reinterpret_cast<CICMFunction*>(&failNextNew);
    CICMFunction* icm = icmSentinel;
    failNextNew = true;
    EXPECT_THROW(CreateICMObj(&icm), std::bad_alloc);
    EXPECT_EQ(icm, icmSentinel);
}

TEST(SpecialMembers, ConstructorsSetTheirOwnTableAndDestructorsTheBase) {
    alignas(CS_ImageEnhance) unsigned char storage[sizeof(CS_ImageEnhance)];
    CS_ImageEnhance original;
    auto* copy = new (storage) CS_ImageEnhance(original);
    EXPECT_EQ(TablePointer(copy), AddressPoint(_ZTV15CS_ImageEnhance));
    copy->~CS_ImageEnhance();
    EXPECT_EQ(TablePointer(storage), AddressPoint(_ZTV14CSImageEnhance));

    // A copy assignment copies nothing and returns the object assigned to.
    CS_ImageEnhance target;
    EXPECT_EQ(&(target = original), &target);
    EXPECT_EQ(TablePointer(&target), AddressPoint(_ZTV15CS_ImageEnhance));
    CSImageEnhance& base = target;
    EXPECT_EQ(&(base = static_cast<CSImageEnhance&>(original)), &base);
}

TEST(SpecialMembers, InterfaceTablesAreExported) {
    // The interfaces' own constructors are reachable only from a derived class.
    struct Icm : CICMFunction {
        int32_t Init(uint32_t, const WCHAR*, uint32_t, const WCHAR*) override { return 0; }
        int32_t CreateTransform(int32_t, int32_t, uint32_t) override { return 0; }
        int32_t SelectProfiles(int32_t, int32_t, WCHAR*, WCHAR*) override { return 0; }
        int32_t GetDeviceProfile(WCHAR*) override { return 0; }
        int32_t TranslateBuffer(uint8_t*, uint32_t, uint32_t, uint32_t) override { return 0; }
        int32_t GetDefaultProfile(WCHAR*) override { return 0; }
    };
    alignas(Icm) unsigned char storage[sizeof(Icm)];
    auto* icm = new (storage) Icm();
    icm->~Icm();
    EXPECT_EQ(TablePointer(storage), AddressPoint(_ZTV12CICMFunction));
}

TEST(SpecialMembers, ACopyScalesAsTheOriginal) {
    CSImageEnhance* made = nullptr;
    ASSERT_EQ(CreateImgEnhObj(&made), 1);
    const CS_ImageEnhance& original = *static_cast<CS_ImageEnhance*>(made);
    CS_ImageEnhance copied(original);
    CS_ImageEnhance assigned;
    assigned = original;

    const std::vector<uint8_t> rows{10, 20, 30, 40, 50, 0, 0, 0, 60, 70, 80, 90, 100, 0, 0, 0};
    Record a(5, 2, 8, rows), b(5, 2, 8, rows), c(5, 2, 8, rows);
    EXPECT_EQ(made->Scale(&a, 3, 1), 0);
    EXPECT_EQ(copied.Scale(&b, 3, 1), 0);
    EXPECT_EQ(assigned.Scale(&c, 3, 1), 0);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.data, c.data);
    EXPECT_EQ(a.width, 3);
    EXPECT_EQ(DeleteImgEnhObj(made), 1);
}

// The host runs out of memory for its copy of the new rows. Under the sanitizers a
// block of the library's left behind is a leak reported at exit.
TEST(Scale, AnExceptionFromSetDataPassesThroughWithTheRecordAsItWas) {
    class ThrowingRecord : public Record {
      public:
        using Record::Record;
        int32_t SetData(uint8_t*, uint32_t, uint32_t) override { throw std::bad_alloc(); }
    };
    CSImageEnhance* scaler = nullptr;
    ASSERT_EQ(CreateImgEnhObj(&scaler), 1);
    const std::vector<uint8_t> rows{10, 20, 30, 40, 50, 0, 0, 0, 60, 70, 80, 90, 100, 0, 0, 0};
    for (int32_t depth : kScanfxScaleDepths) {
        ThrowingRecord record(5, 2, depth, std::vector<uint8_t>(rows.size() * 6, 0x3C));
        const std::vector<uint8_t> before = record.data;
        EXPECT_THROW(scaler->Scale(&record, 9, 3), std::bad_alloc) << depth;
        EXPECT_EQ(record.width, 5);
        EXPECT_EQ(record.height, 2);
        EXPECT_EQ(record.bytesPerLine, 0);
        EXPECT_EQ(record.pixels, record.data.data());
        EXPECT_EQ(record.data, before);
    }
    EXPECT_EQ(DeleteImgEnhObj(scaler), 1);
}
