// SPDX-License-Identifier: MIT
// The Windows host test: a 32-bit program that loads scanfx.dll as a scanner driver
// does and checks its exports, the special members and tables of its classes, Scale
// against the Linux library's output, a host's exception passing through Scale, the
// out-of-memory exception of the factories and the colour object over the system's
// colour service. It loads the scanfx.dll of its own folder: the real one runs the
// kernels of the processor's CPU level, and the test DLL built beside it with the
// plain level fixed at build time (windows/build.sh) the plain ones, so a run in each
// folder compares both levels' bytes. Prints each failed check and ends with "N
// passed, N failed"; the exit status is 1 when anything failed.
#include <new>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "scanfx/scanfx.h"
#include "windows/runtime/start_up.h"

extern "C" {
// In a 32-bit program the decorated name of a __stdcall function carries the byte size of its
// arguments, so a parameter added or dropped here would no longer link.
__declspec(dllimport) void* __stdcall LoadLibraryW(const wchar_t* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) int __stdcall GetColorDirectoryW(const wchar_t* machine, wchar_t* buffer, unsigned long* size);
}

namespace {

// Both counters go up in Check and, for each scaling case, directly in CheckScaling. The exit
// status depends on gFailed alone.
int gPassed = 0;
int gFailed = 0;

// A static object with a constructor: the program's entry must run it first.
struct StartUpMark {
    // Gives 1 only when it runs before the first passed check. If the constructor never runs, ran
    // keeps the zero of static storage and the check in ProgramMain fails.
    StartUpMark() : ran(gPassed == 0 ? 1 : 0) {}
    // Volatile makes the read in ProgramMain a real load of what the constructor stored.
    volatile int ran;
};
StartUpMark gStartUpMark;

// A passed check prints nothing. The subject, when given, is printed first, to tell apart checks
// that share one text across classes or exports.
void Check(bool ok, const char* what, const char* subject = nullptr) {
    if (ok) {
        ++gPassed;
    } else {
        ++gFailed;
        if (subject != nullptr) {
            printf("FAILED: %s: %s\n", subject, what);
        } else {
            printf("FAILED: %s\n", what);
        }
    }
}

// Set by ProgramMain before anything looks up an export.
void* gLibrary = nullptr;

const void* Export(const char* name) { return GetProcAddress(gLibrary, name); }
// GetProcAddress takes an ordinal in place of a name when the pointer's value fits in its low 16
// bits.
const void* ExportAt(uintptr_t ordinal) { return GetProcAddress(gLibrary, reinterpret_cast<const char*>(ordinal)); }

// Each entry is looked up both ways, by name and by ordinal, and the two addresses must agree.
struct ExportEntry {
    uintptr_t ordinal;
    const char* name;
};

// Scale is declared with an int result: H in its decorated name.
const ExportEntry kExports[] = {
    {1, "??0CICMFunction@@QAE@ABV0@@Z"},
    {2, "??0CICMFunction@@QAE@XZ"},
    {3, "??0CSImageEnhance@@QAE@ABV0@@Z"},
    {4, "??0CSImageEnhance@@QAE@XZ"},
    {5, "??0CS_ImageEnhance@@QAE@ABV0@@Z"},
    {6, "??0CS_ImageEnhance@@QAE@XZ"},
    {7, "??1CICMFunction@@UAE@XZ"},
    {8, "??1CSImageEnhance@@UAE@XZ"},
    {9, "??1CS_ImageEnhance@@UAE@XZ"},
    {10, "??4CICMFunction@@QAEAAV0@ABV0@@Z"},
    {11, "??4CSImageEnhance@@QAEAAV0@ABV0@@Z"},
    {12, "??4CS_ImageEnhance@@QAEAAV0@ABV0@@Z"},
    {13, "??_7CICMFunction@@6B@"},
    {14, "??_7CSImageEnhance@@6B@"},
    {15, "??_7CS_ImageEnhance@@6B@"},
    {16, "?Scale@CS_ImageEnhance@@UAEHPAVCS_ImageData@@KK@Z"},
    {17, "CreateICMObj"},
    {18, "CreateImgEnhObj"},
    {19, "DeleteICMObj"},
    {20, "DeleteImgEnhObj"},
};

// The exported members, called as the members they are.
typedef void*(__thiscall* Constructor)(void* self);
typedef void*(__thiscall* CopyConstructor)(void* self, const void* other);
typedef void*(__thiscall* Assignment)(void* self, const void* other);
typedef void(__thiscall* Destructor)(void* self);
// Has to agree with the decorated name of the export: an int result (H), a pointer to
// CS_ImageData, then two unsigned longs (KK). With __thiscall, self travels as the this pointer
// and the rest on the stack.
typedef int32_t(__thiscall* ScaleMember)(void* self, CS_ImageData* image, unsigned long newWidth,
                                         unsigned long newHeight);
// The factories store the new object through their argument and return 1 on success; the destroy
// functions return 1 as well.
typedef int32_t(__cdecl* CreateIcm)(CICMFunction** object);
typedef int32_t(__cdecl* DeleteIcm)(CICMFunction* object);
typedef int32_t(__cdecl* CreateImgEnh)(CSImageEnhance** object);
typedef int32_t(__cdecl* DeleteImgEnh)(CSImageEnhance* object);

// A missing export comes back as a null function pointer, so a caller that cannot rely on the
// export has to test it before the call.
template <class F> F ExportAs(const char* name) { return reinterpret_cast<F>(const_cast<void*>(Export(name))); }

// Filled in by ProgramMain, which runs the checks that call them only when all four were found.
CreateIcm gCreateIcm;
DeleteIcm gDeleteIcm;
CreateImgEnh gCreateImgEnh;
DeleteImgEnh gDeleteImgEnh;

// Reads the first word of an object, where the Microsoft C++ ABI keeps the virtual table pointer
// of these classes. memcpy takes it without treating the object as another type.
const void* TablePointer(const void* object) {
    const void* table;
    memcpy(&table, object, sizeof table);
    return table;
}
// Slots count from 0, so slot 1 is the second entry.
const void* TableEntry(const void* table, int slot) { return static_cast<const void* const*>(table)[slot]; }

void CheckExports() {
    for (const ExportEntry& entry : kExports) {
        const void* byName = Export(entry.name);
        Check(byName != nullptr, "exported by name", entry.name);
        // Two failed lookups would compare equal here, which is why the name is checked for null
        // on its own first.
        Check(byName == ExportAt(entry.ordinal), "its ordinal gives the same address", entry.name);
    }
    // The expected ordinals run from 1 to 20 without a gap, so 21 is the first one that must be
    // empty.
    Check(ExportAt(21) == nullptr, "no export at ordinal 21");
    Check(Export("DllMain") == nullptr, "DllMain is not exported");
}

/* An object's storage with a guard word after it, to show that the special members
   write the table pointer and nothing else. */
struct Slot {
    // Lies at offset 0, where a special member expects the object's table pointer. In a 32-bit
    // program the guard follows at offset 4, so a constructor that writes even one more word
    // changes it.
    const void* table;
    uint32_t guard;
};
constexpr uint32_t kGuard = 0xA5A5A5A5u;
// A table pointer that matches no exported table, so a member that copies it or leaves it in place
// can be told from one that sets its own.
const void* const kStale = reinterpret_cast<const void*>(uintptr_t(0x5A5A5A5Au));

// Runs the four special members of one class on bare Slots, reached through their exported names.
// The object built by the default constructor is used again as the source of the assignment and is
// destroyed last, so the order of the steps matters. destroyedTable is the table the object must
// point to after its destructor.
void CheckClass(const char* className, const char* defaultName, const char* copyName, const char* assignName,
                const char* destructorName, const char* tableName, const void* destroyedTable) {
    const void* table = Export(tableName);
    Slot made = {kStale, kGuard};
    void* result = ExportAs<Constructor>(defaultName)(&made);
    Check(result == &made && made.table == table && made.guard == kGuard, "default constructor sets its own table",
          className);

    // The source holds the stale pointer, so a constructor that copied the table instead of
    // setting its own would leave kStale in the copy.
    Slot source = {kStale, kGuard};
    Slot copy = {nullptr, kGuard};
    result = ExportAs<CopyConstructor>(copyName)(&copy, &source);
    Check(result == &copy && copy.table == table && copy.guard == kGuard, "copy constructor sets its own table",
          className);
    Check(source.table == kStale && source.guard == kGuard, "copy constructor leaves its source", className);

    // Here the target is stale and the source has a real table: the target must still be stale
    // afterwards, as an assignment must not change an object's class.
    Slot target = {kStale, kGuard};
    result = ExportAs<Assignment>(assignName)(&target, &made);
    Check(result == &target && target.table == kStale && target.guard == kGuard, "assignment copies nothing",
          className);

    // The table pointer is still readable after the destructor because the storage is a local Slot
    // and not a heap block.
    ExportAs<Destructor>(destructorName)(&made);
    Check(made.table == destroyedTable && made.guard == kGuard, "destructor leaves the expected table", className);
}

void CheckSpecialMembers() {
    const void* icmTable = Export("??_7CICMFunction@@6B@");
    const void* baseTable = Export("??_7CSImageEnhance@@6B@");
    const void* enhanceTable = Export("??_7CS_ImageEnhance@@6B@");
    CheckClass("CICMFunction", "??0CICMFunction@@QAE@XZ", "??0CICMFunction@@QAE@ABV0@@Z",
               "??4CICMFunction@@QAEAAV0@ABV0@@Z", "??1CICMFunction@@UAE@XZ", "??_7CICMFunction@@6B@", icmTable);
    CheckClass("CSImageEnhance", "??0CSImageEnhance@@QAE@XZ", "??0CSImageEnhance@@QAE@ABV0@@Z",
               "??4CSImageEnhance@@QAEAAV0@ABV0@@Z", "??1CSImageEnhance@@UAE@XZ", "??_7CSImageEnhance@@6B@", baseTable);
    // The expected table after destruction is the base's: the derived destructor ends by running
    // the one of CSImageEnhance, which sets its own table. The other two classes end with their
    // own.
    CheckClass("CS_ImageEnhance", "??0CS_ImageEnhance@@QAE@XZ", "??0CS_ImageEnhance@@QAE@ABV0@@Z",
               "??4CS_ImageEnhance@@QAEAAV0@ABV0@@Z", "??1CS_ImageEnhance@@UAE@XZ", "??_7CS_ImageEnhance@@6B@",
               baseTable);

    // The interfaces' operations are all pure: one shared entry. Scale is the second
    // entry of the object's table.
    bool pure = true;
    // Slots 1 to 6 are the six operations; comparing 2 to 6 with slot 1 shows that all of them are
    // equal.
    for (int slot = 2; slot <= 6; ++slot) pure = pure && TableEntry(icmTable, slot) == TableEntry(icmTable, 1);
    Check(pure, "CICMFunction's six operations share the pure entry");
    Check(TableEntry(enhanceTable, 1) == Export("?Scale@CS_ImageEnhance@@UAEHPAVCS_ImageData@@KK@Z"),
          "CS_ImageEnhance's table holds the exported Scale");
    // An abstract class cannot hold the derived Scale, so the base's entry has to differ from the
    // exported one.
    Check(TableEntry(baseTable, 1) != TableEntry(enhanceTable, 1), "CSImageEnhance's Scale is pure");

    // Factories and destroy functions.
    Check(gDeleteIcm(nullptr) == 1 && gDeleteImgEnh(nullptr) == 1, "destroying null returns 1");
    CSImageEnhance* first = nullptr;
    CSImageEnhance* second = nullptr;
    // Both objects are alive at once, so different addresses show that each call makes a new one.
    Check(gCreateImgEnh(&first) == 1 && gCreateImgEnh(&second) == 1 && first != nullptr && first != second,
          "two image-enhancement objects");
    Check(TablePointer(first) == enhanceTable, "an image-enhancement object's table is CS_ImageEnhance's");
    Check(gDeleteImgEnh(first) == 1 && gDeleteImgEnh(second) == 1, "image-enhancement objects destroyed");

    CICMFunction* icm = nullptr;
    CICMFunction* other = nullptr;
    Check(gCreateIcm(&icm) == 1 && gCreateIcm(&other) == 1 && icm != nullptr && icm != other, "two colour objects");
    // The factory returns an object of a class derived from the exported interface: its table must
    // differ from the interface's, yet be the same for two objects.
    Check(TablePointer(icm) != nullptr && TablePointer(icm) != icmTable && TablePointer(icm) == TablePointer(other),
          "a colour object's table is its implementation's");
    // Neither object has had Init called, so this covers destruction of an object that holds no
    // profile or transform.
    Check(gDeleteIcm(icm) == 1 && gDeleteIcm(other) == 1, "colour objects destroyed right after creation");
}

// A host record: SetData copies the rows and adopts the copy.
class Record : public CS_ImageData {
  public:
    Record() {}
    // The record owns a malloc block through a plain pointer, and a copy would free it a second
    // time.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() { free(owned); }
    void HostOperation() override {}
    // Returns 1 once the copy is adopted, or 0 with the record unchanged when there is no memory
    // for it. The old rows are freed only after the copy is complete. An empty block still asks
    // for one byte, because malloc(0) may return null.
    int32_t SetData(uint8_t* rows, uint32_t byteCount, uint32_t flag) override {
        uint8_t* copy = static_cast<uint8_t*>(malloc(byteCount == 0 ? 1 : byteCount));
        if (copy == nullptr) return 0;
        memcpy(copy, rows, byteCount);
        free(owned);
        owned = copy;
        ownedBytes = byteCount;
        pixels = copy;
        lastFlag = flag;
        ++setDataCalls;
        return 1;
    }
    // The block to free. pixels is the field that Scale sees and points at the same block.
    uint8_t* owned = nullptr;
    uint32_t ownedBytes = 0;
    uint32_t setDataCalls = 0;
    uint32_t lastFlag = 0;
};

// The cases file that the Linux library wrote, read whole.
struct Reader {
    // A position in a block of bytes that the reader does not own. Copying a Reader gives a
    // second, independent position, which CheckScaling uses to read one case several times.
    const uint8_t* at;
    const uint8_t* end;
    // Once cleared it stays cleared, so a caller may do a run of reads and test it once at the
    // end.
    bool ok;
    uint32_t Word() {
        // Compares the bytes left, so a short block is found before any byte past the end is read.
        if (end - at < 4) {
            ok = false;
            return 0;
        }
        // Little-endian: 2C 01 00 00 reads as 300. The top byte is made unsigned before the shift,
        // since 0x80 or more shifted by 24 does not fit an int.
        const uint32_t value = at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
        at += 4;
        return value;
    }
    // Reads a block stored as a word with its length followed by its bytes. The result points into
    // the file's buffer and is valid only as long as that is; it is null when the block is cut
    // short.
    const uint8_t* Bytes(uint32_t* count) {
        *count = Word();
        if (!ok || static_cast<uint32_t>(end - at) < *count) {
            ok = false;
            return nullptr;
        }
        const uint8_t* bytes = at;
        at += *count;
        return bytes;
    }
};

// Returns the whole file in a malloc block that the caller frees, or null when the file cannot be
// opened or memory runs out.
uint8_t* ReadFile(const char* path, uint32_t* byteCount) {
    FILE* file = fopen(path, "rb");
    if (file == nullptr) return nullptr;
    uint32_t capacity = 1u << 16;
    uint32_t used = 0;
    uint8_t* bytes = static_cast<uint8_t*>(malloc(capacity));
    while (bytes != nullptr) {
        used += static_cast<uint32_t>(fread(bytes + used, 1, capacity - used, file));
        // A read that leaves room means the end was reached. A file of exactly 65536 bytes fills
        // the first buffer, so it is grown once and the next read adds nothing.
        if (used < capacity) break;
        // When the larger block is refused, bytes becomes null after the old block is freed; that
        // ends the loop and is the value returned.
        uint8_t* larger = static_cast<uint8_t*>(malloc(capacity * 2));
        if (larger != nullptr) memcpy(larger, bytes, used);
        free(bytes);
        bytes = larger;
        capacity *= 2;
    }
    fclose(file);
    *byteCount = used;
    return bytes;
}

/* One case through one object: the record must end as the Linux library left it. */
bool ScaleMatches(CSImageEnhance* scaler, ScaleMember member, Reader caseData) {
    const uint32_t depth = caseData.Word();
    const uint32_t srcWidth = caseData.Word();
    const uint32_t srcHeight = caseData.Word();
    const uint32_t newWidth = caseData.Word();
    const uint32_t newHeight = caseData.Word();
    uint32_t sourceBytes = 0;
    const uint8_t* source = caseData.Bytes(&sourceBytes);
    const int32_t status = static_cast<int32_t>(caseData.Word());
    const int32_t width = static_cast<int32_t>(caseData.Word());
    const int32_t height = static_cast<int32_t>(caseData.Word());
    const int32_t bytesPerLine = static_cast<int32_t>(caseData.Word());
    const uint32_t setDataCalls = caseData.Word();
    uint32_t outputBytes = 0;
    const uint8_t* output = caseData.Bytes(&outputBytes);
    // Tested once after all reads: a failed read gives zero or null and leaves ok cleared, and
    // nothing before this line uses the values.
    if (!caseData.ok) return false;

    Record record;
    uint8_t* rows = static_cast<uint8_t*>(malloc(sourceBytes == 0 ? 1 : sourceBytes));
    if (rows == nullptr) return false;
    memcpy(rows, source, sourceBytes);
    // From here the record owns the rows: its destructor, or its SetData, frees them.
    record.owned = rows;
    record.pixels = rows;
    record.width = static_cast<int32_t>(srcWidth);
    record.height = static_cast<int32_t>(srcHeight);
    record.bitsPerPixel = static_cast<int32_t>(depth);
    // Starts at 0 so that the comparison below can tell whether the call wrote it. When SetData is
    // not expected it must still be 0.
    record.bytesPerLine = 0;
    const int32_t result =
        member != nullptr ? member(scaler, &record, newWidth, newHeight) : scaler->Scale(&record, newWidth, newHeight);
    if (result != status || record.width != width || record.height != height ||
        record.bytesPerLine != (setDataCalls > 0 ? bytesPerLine : 0) || record.setDataCalls != setDataCalls) {
        return false;
    }
    // Without a SetData call the source rows must be untouched, byte for byte.
    if (setDataCalls == 0) return memcmp(record.pixels, source, sourceBytes) == 0;
    // The new rows come by the stride rule, here as on Linux.
    const uint64_t stride = ScanfxStrideBytes(newWidth, depth);
    // The product is taken in 64 bits, so a large case cannot wrap round to a matching 32-bit
    // size.
    if (static_cast<uint64_t>(record.bytesPerLine) != stride || record.ownedBytes != stride * newHeight) return false;
    return record.lastFlag == 1 && record.ownedBytes == outputBytes && memcmp(record.owned, output, outputBytes) == 0;
}

/* Skips one case, returning where the next begins. */
bool SkipCase(Reader* reader) {
    // Has to follow the order in which ScaleMatches reads: depth and four sizes, the source block,
    // then the status, three record fields and the SetData count, then the output block.
    for (int i = 0; i < 5; ++i) reader->Word();
    uint32_t count;
    reader->Bytes(&count);
    for (int i = 0; i < 5; ++i) reader->Word();
    reader->Bytes(&count);
    return reader->ok;
}

void CheckScaling(const char* casesPath) {
    uint32_t fileBytes = 0;
    uint8_t* file = ReadFile(casesPath, &fileBytes);
    Check(file != nullptr, "the cases file can be read");
    if (file == nullptr) return;
    Reader reader = {file, file + fileBytes, true};
    // The length is tested first, so that a file shorter than its four-byte mark is not compared.
    const bool headed = fileBytes >= 4 && memcmp(file, "SFXC", 4) == 0;
    reader.at += 4;
    const uint32_t caseCount = reader.Word();
    Check(headed && reader.ok && caseCount > 0, "the cases file has cases");

    CSImageEnhance* scaler = nullptr;
    gCreateImgEnh(&scaler);
    // A copy made by the exported copy constructor must scale exactly as the original.
    Slot copy = {nullptr, kGuard};
    // A Slot can stand for the object because its first word is the table pointer that the copy
    // constructor sets.
    ExportAs<CopyConstructor>("??0CS_ImageEnhance@@QAE@ABV0@@Z")(&copy, scaler);
    const ScaleMember member = ExportAs<ScaleMember>("?Scale@CS_ImageEnhance@@UAEHPAVCS_ImageData@@KK@Z");
    bool depthSeen[kScanfxScaleDepthCount] = {};
    for (uint32_t i = 0; i < caseCount && reader.ok; ++i) {
        // The three runs below all start from this position, while peek reads the same words for
        // the depth table and the failure message.
        const Reader caseStart = reader;
        Reader peek = reader;
        const uint32_t depth = peek.Word();
        for (int32_t d = 0; d < kScanfxScaleDepthCount; ++d) {
            if (static_cast<uint32_t>(kScanfxScaleDepths[d]) == depth) depthSeen[d] = true;
        }
        const uint32_t srcWidth = peek.Word();
        const uint32_t srcHeight = peek.Word();
        const uint32_t newWidth = peek.Word();
        const uint32_t newHeight = peek.Word();
        // The same case goes through the factory's object, through the copy and through the
        // exported member, so a failure shows which of the three routes differs.
        const bool viaTable = ScaleMatches(scaler, nullptr, caseStart);
        const bool viaCopy = ScaleMatches(reinterpret_cast<CSImageEnhance*>(&copy), nullptr, caseStart);
        const bool viaMember = ScaleMatches(scaler, member, caseStart);
        if (!viaTable || !viaCopy || !viaMember) {
            // Counted here and not by Check, because the message needs the case's sizes and the
            // three results. A case counts once, however many routes fail.
            printf("FAILED: Scale of %u-bit %ux%u to %ux%u (table %d, copy %d, member %d)\n", depth, srcWidth,
                   srcHeight, newWidth, newHeight, viaTable, viaCopy, viaMember);
            ++gFailed;
        } else {
            ++gPassed;
        }
        SkipCase(&reader);
    }
    // Bytes left over after the counted cases fail the check, as does a case cut short.
    Check(reader.ok && reader.at == reader.end, "the cases file ends after its last case");
    bool everyDepth = true;
    for (bool seen : depthSeen) everyDepth = everyDepth && seen;
    Check(everyDepth, "the cases cover every depth Scale takes");
    // The copy lives in a local Slot, so only its destructor is run; the factory's object goes
    // back through the DLL's own destroy function.
    ExportAs<Destructor>("??1CS_ImageEnhance@@UAE@XZ")(&copy);
    gDeleteImgEnh(scaler);
    free(file);
}

/* What the host's SetData throws, as a host out of memory for its copy would. */
struct HostOutOfMemory {
    // The number of the SetData call that threw, counted from 1.
    uint32_t call;
};

class ThrowingRecord : public Record {
  public:
    // The count goes up before the throw, so each exception carries its own number and the catch
    // can tell it from that of an earlier call.
    int32_t SetData(uint8_t*, uint32_t, uint32_t) override { throw HostOutOfMemory{++setDataCalls}; }
};

/* An exception from SetData passes through Scale, every time, with the record as it
   was. Each call's output is 64 MiB, so if the DLL kept its blocks on the way out, 64
   calls would hold more than a 32-bit process can address and the later ones would
   fail instead of reaching SetData. */
void CheckHostException() {
    const int32_t width = 8192;
    const int32_t height = 4096;
    CSImageEnhance* scaler = nullptr;
    ThrowingRecord record;
    // One byte per pixel: 8192 * 4096 is 33554432 bytes, or 32 MiB of zeroed source. The record's
    // destructor frees it.
    record.owned = static_cast<uint8_t*>(calloc(static_cast<size_t>(width) * height, 1));
    if (gCreateImgEnh(&scaler) != 1 || record.owned == nullptr) {
        Check(false, "a scaler and a source for the host exception");
        return;
    }
    record.pixels = record.owned;
    record.width = width;
    record.height = height;
    record.bitsPerPixel = 8;
    record.bytesPerLine = 0;
    bool passed = true;
    bool unchanged = true;
    // Stops at the first call that does not end in the expected exception, so passed holds for all
    // 64 only if every one threw.
    for (uint32_t call = 1; call <= 64 && passed; ++call) {
        bool caught = false;
        try {
            // A normal return leaves caught false, so a Scale that swallows the exception fails as
            // surely as one that never reaches SetData.
            scaler->Scale(&record, width, height);
        } catch (const HostOutOfMemory& thrown) {
            caught = thrown.call == call;
        }
        passed = caught;
        unchanged = unchanged && record.width == width && record.height == height && record.bytesPerLine == 0 &&
                    record.pixels == record.owned;
    }
    Check(passed, "an exception from SetData passes through Scale 64 times, nothing of the DLL's kept");
    Check(unchanged, "the record is as it was after an exception from SetData");
    gDeleteImgEnh(scaler);
}

/* Takes every block the C runtime's heap can still give, largest first, chained
   through their first word; returns the chain. */
void* ExhaustHeap() {
    void* chain = nullptr;
    // Starts at 256 MiB and halves whenever malloc refuses, so the small sizes fill the gaps that
    // the large ones leave. It ends at the size of a pointer, the least that can hold the link to
    // the next block.
    for (size_t size = size_t(1) << 28; size >= sizeof(void*); size /= 2) {
        for (;;) {
            void* block = malloc(size);
            if (block == nullptr) break;
            memcpy(block, &chain, sizeof chain);
            chain = block;
        }
    }
    return chain;
}

void ReleaseHeap(void* chain) {
    while (chain != nullptr) {
        void* next;
        // The link lies inside the block, so it is read before the block is freed.
        memcpy(&next, chain, sizeof next);
        free(chain);
        chain = next;
    }
}

void CheckOutOfMemory() {
    // Address 1 is only a marker and is never followed. A factory that stored null or an object
    // before it threw would change it.
    CSImageEnhance* enhance = reinterpret_cast<CSImageEnhance*>(uintptr_t(1));
    CICMFunction* icm = reinterpret_cast<CICMFunction*>(uintptr_t(1));
    bool enhanceThrew = false;
    bool icmThrew = false;
    const char* message = nullptr;
    // Until the heap is released the results go into locals, and the checks wait, since printing a
    // failure may itself need memory.
    void* chain = ExhaustHeap();
    try {
        gCreateImgEnh(&enhance);
    } catch (const std::bad_alloc& error) {
        enhanceThrew = true;
        message = error.what();
    }
    // The heap is still exhausted here. This handler takes a non-const reference and the one above
    // a const one, and the exception thrown by the DLL has to match both.
    try {
        gCreateIcm(&icm);
    } catch (std::bad_alloc&) {
        icmThrew = true;
    }
    ReleaseHeap(chain);
    Check(enhanceThrew && enhance == reinterpret_cast<CSImageEnhance*>(uintptr_t(1)),
          "CreateImgEnhObj raises std::bad_alloc with no memory and stores nothing");
    Check(icmThrew && icm == reinterpret_cast<CICMFunction*>(uintptr_t(1)),
          "CreateICMObj raises std::bad_alloc with no memory and stores nothing");
    Check(message != nullptr && strcmp(message, "bad allocation") == 0, "the exception's message");
    // Shows that a failed creation does no lasting harm once memory is back.
    CSImageEnhance* after = nullptr;
    Check(gCreateImgEnh(&after) == 1 && after != nullptr && gDeleteImgEnh(after) == 1, "a factory works again");
}

bool SameWide(const wchar_t* a, const wchar_t* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    // The loop stops at the first difference or at the end of a, so the two are equal only if both
    // stand on their terminator.
    return *a == *b;
}

// The caller provides room for both texts and the terminator, which the second loop copies as its
// last character.
void AppendWide(wchar_t* path, const wchar_t* more) {
    while (*path != 0) ++path;
    while ((*path++ = *more++) != 0) {
    }
}

// Subtracts the smaller from the larger, since an unsigned difference the other way would wrap.
int Distance(uint32_t a, uint32_t b) { return a > b ? static_cast<int>(a - b) : static_cast<int>(b - a); }

// The colour service here converts from sRGB whatever the source record names and
// lists profiles whatever the device: the checks are that the calls link, run and
// return 0, the default path, and an sRGB-to-sRGB conversion close to identity.
void CheckColour() {
    wchar_t expected[260];
    memset(expected, 0, sizeof expected);
    // GetColorDirectoryW counts in bytes and not in characters: 260 two-byte characters give 520.
    unsigned long size = sizeof expected;
    GetColorDirectoryW(nullptr, expected, &size);
    AppendWide(expected, L"\\sRGB Color Space Profile.icm");

    CICMFunction* icm = nullptr;
    gCreateIcm(&icm);
    wchar_t path[260];
    memset(path, 0, sizeof path);
    Check(icm->GetDefaultProfile(path) == kIcmOk && SameWide(path, expected),
          "GetDefaultProfile gives the colour directory's sRGB profile");
    Check(icm->Init(0, L"Host Scanner", 0, L"sRGB Color Space Profile.icm") == kIcmOk, "Init");
    wchar_t source[260];
    wchar_t destination[260];
    memset(source, 0, sizeof source);
    memset(destination, 0, sizeof destination);
    Check(icm->SelectProfiles(3, 2, source, destination) == kIcmOk && SameWide(source, expected),
          "SelectProfiles finds the source profile in the colour directory");
    Check(icm->CreateTransform(3, 2, 0) == kIcmOk, "CreateTransform(3, 2, 0)");

    // The C runtime's bounded copy refuses a device name too long for the object; the
    // process goes on and the device then has no profile of its own.
    wchar_t longName[300];
    // Fills 299 characters and leaves the last element for the terminator.
    for (int i = 0; i < 299; ++i) longName[i] = L'd';
    longName[299] = 0;
    CICMFunction* refused = nullptr;
    gCreateIcm(&refused);
    Check(refused->Init(0, longName, 0, L"sRGB Color Space Profile.icm") == kIcmOk &&
              refused->SelectProfiles(3, 2, source, destination) == kIcmOk && gDeleteIcm(refused) == 1,
          "a device name too long for the object is refused");

    uint8_t pixels[3 * 64];
    // Spreads the samples over the whole range by letting the sum wrap at 256: sample 10 is 370 +
    // 33 = 403, stored as 147. The i / 3 term shifts each pixel against the one before.
    for (uint32_t i = 0; i < sizeof pixels; ++i) pixels[i] = static_cast<uint8_t>(i * 37 + (i / 3) * 11);
    uint8_t converted[sizeof pixels];
    memcpy(converted, pixels, sizeof pixels);
    // Converts 64 pixels in place, so the original samples are kept in pixels for the comparison.
    Check(icm->TranslateBuffer(converted, 64, 0, 24) == kIcmOk, "TranslateBuffer of 24-bit pixels");
    int worst = 0;
    for (uint32_t i = 0; i < sizeof pixels; ++i) {
        const int distance = Distance(converted[i], pixels[i]);
        if (distance > worst) worst = distance;
    }
    if (worst > 2) printf("24-bit sRGB to sRGB moved a sample by %d\n", worst);
    Check(worst <= 2, "24-bit sRGB to sRGB keeps every sample within 2");

    uint16_t wide[3 * 32];
    // The same pattern wrapping at 65536: sample 40 is 84440 + 6799 = 91239, stored as 25703.
    for (uint32_t i = 0; i < 3 * 32; ++i) wide[i] = static_cast<uint16_t>(i * 2111 + (i / 3) * 523);
    uint16_t wideConverted[3 * 32];
    memcpy(wideConverted, wide, sizeof wide);
    Check(icm->TranslateBuffer(reinterpret_cast<uint8_t*>(wideConverted), 32, 0, 48) == kIcmOk,
          "TranslateBuffer of 48-bit pixels");
    worst = 0;
    for (uint32_t i = 0; i < 3 * 32; ++i) {
        const int distance = Distance(wideConverted[i], wide[i]);
        if (distance > worst) worst = distance;
    }
    // 65535 / 255 is 257, so one 8-bit step is 257 here and the limit of 514 matches the 24-bit
    // one.
    if (worst > 2 * 257) printf("48-bit sRGB to sRGB moved a sample by %d\n", worst);
    Check(worst <= 2 * 257, "48-bit sRGB to sRGB keeps every sample within 2/255");
    Check(gDeleteIcm(icm) == 1, "the colour object with its transform destroyed");
}

} // namespace

int ProgramMain() {
    Check(gStartUpMark.ran == 1, "static constructors run before the program");
    gLibrary = LoadLibraryW(L"scanfx.dll");
    Check(gLibrary != nullptr, "scanfx.dll loads");
    if (gLibrary == nullptr) {
        printf("%d passed, %d failed\n", gPassed, gFailed);
        return 1;
    }
    gCreateIcm = ExportAs<CreateIcm>("CreateICMObj");
    gDeleteIcm = ExportAs<DeleteIcm>("DeleteICMObj");
    gCreateImgEnh = ExportAs<CreateImgEnh>("CreateImgEnhObj");
    gDeleteImgEnh = ExportAs<DeleteImgEnh>("DeleteImgEnhObj");
    CheckExports();
    if (gCreateIcm != nullptr && gDeleteIcm != nullptr && gCreateImgEnh != nullptr && gDeleteImgEnh != nullptr) {
        CheckSpecialMembers();
        CheckScaling("scale_cases.bin");
        CheckHostException();
        CheckOutOfMemory();
        CheckColour();
    }
    Check(FreeLibrary(gLibrary) != 0, "scanfx.dll unloads");
    printf("%d passed, %d failed\n", gPassed, gFailed);
    fflush(stdout);
    return gFailed == 0 ? 0 : 1;
}
