#pragma once

// A stand-in for a full disk under SQLite: a file system layer (VFS) that
// passes everything to the real one, except that while `diskFull` is set
// every write fails as a full disk does. Installed as the default, so that
// the store under test uses it without knowing.

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace gleaner::testing {

class FaultVfs {
public:
    static std::atomic<bool>& diskFull()
    {
        static std::atomic<bool> flag{false};
        return flag;
    }

    // Makes the layer the default VFS of the process; once is enough.
    static void install()
    {
        static bool installed = [] {
            sqlite3_initialize();
            real() = sqlite3_vfs_find(nullptr);
            sqlite3_vfs& vfs = shim();
            vfs = *real();
            vfs.zName = "gleaner-fault";
            vfs.szOsFile = static_cast<int>(sizeof(File)) + real()->szOsFile;
            vfs.xOpen = &open;
            return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
        }();
        (void)installed;
    }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real; // lives right after this struct
    };

    static sqlite3_vfs*& real()
    {
        static sqlite3_vfs* vfs = nullptr;
        return vfs;
    }
    static sqlite3_vfs& shim()
    {
        static sqlite3_vfs vfs;
        return vfs;
    }
    static sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto* wrapper = reinterpret_cast<File*>(file);
        wrapper->real = reinterpret_cast<sqlite3_file*>(wrapper + 1);
        std::memset(wrapper->real, 0, static_cast<std::size_t>(real()->szOsFile));
        const int rc = real()->xOpen(real(), name, wrapper->real, flags, outFlags);
        wrapper->base.pMethods = wrapper->real->pMethods ? &methods() : nullptr;
        return rc;
    }

    static const sqlite3_io_methods& methods()
    {
        static const sqlite3_io_methods m = [] {
            sqlite3_io_methods io{};
            io.iVersion = 3;
            io.xClose = [](sqlite3_file* f) { return inner(f)->pMethods->xClose(inner(f)); };
            io.xRead = [](sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
                return inner(f)->pMethods->xRead(inner(f), p, n, o);
            };
            io.xWrite = [](sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
                if (diskFull())
                    return SQLITE_FULL;
                return inner(f)->pMethods->xWrite(inner(f), p, n, o);
            };
            io.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return inner(f)->pMethods->xTruncate(inner(f), s); };
            io.xSync = [](sqlite3_file* f, int flags) { return inner(f)->pMethods->xSync(inner(f), flags); };
            io.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) { return inner(f)->pMethods->xFileSize(inner(f), s); };
            io.xLock = [](sqlite3_file* f, int l) { return inner(f)->pMethods->xLock(inner(f), l); };
            io.xUnlock = [](sqlite3_file* f, int l) { return inner(f)->pMethods->xUnlock(inner(f), l); };
            io.xCheckReservedLock = [](sqlite3_file* f, int* r) {
                return inner(f)->pMethods->xCheckReservedLock(inner(f), r);
            };
            io.xFileControl = [](sqlite3_file* f, int op, void* a) {
                return inner(f)->pMethods->xFileControl(inner(f), op, a);
            };
            io.xSectorSize = [](sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); };
            io.xDeviceCharacteristics = [](sqlite3_file* f) {
                return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
            };
            io.xShmMap = [](sqlite3_file* f, int i, int s, int e, void volatile** p) {
                return inner(f)->pMethods->xShmMap(inner(f), i, s, e, p);
            };
            io.xShmLock = [](sqlite3_file* f, int o, int n, int fl) {
                return inner(f)->pMethods->xShmLock(inner(f), o, n, fl);
            };
            io.xShmBarrier = [](sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); };
            io.xShmUnmap = [](sqlite3_file* f, int d) { return inner(f)->pMethods->xShmUnmap(inner(f), d); };
            // No memory-mapped reads: every page goes through xRead.
            io.xFetch = [](sqlite3_file*, sqlite3_int64, int, void** p) {
                *p = nullptr;
                return SQLITE_OK;
            };
            io.xUnfetch = [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; };
            return io;
        }();
        return m;
    }
};

} // namespace gleaner::testing
