// The OS/2 programming interface as TOLVANIX uses it, provided by our own
// host layer over POSIX. Only what the program needs is declared here; the
// names, layouts and values are the ones OS/2 programs know, the
// implementation is ours (host/*.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- base types
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using UCHAR = std::uint8_t;
using BYTE = std::uint8_t;
using CHAR = char;
using BOOL32 = ULONG;
using APIRET = ULONG;
using APIRET16 = USHORT;
using HFILE = ULONG;
using HDIR = ULONG;
using HMODULE = ULONG;
using HVIO = USHORT;
using HMTX = ULONG;
using PID = ULONG;
using TID = ULONG;

using PULONG = ULONG*;
using PUSHORT = USHORT*;
using PBYTE = BYTE*;
using PVOID = void*;
using PSZ = char*;
using PCSZ = const char*;
using PHFILE = HFILE*;
using PHDIR = HDIR*;
using PHMODULE = HMODULE*;
using PHMTX = HMTX*;
using PPID = PID*;
using PTID = TID*;

// A procedure taken from a loaded module; the caller casts it to the
// procedure's real type.
using PFN = void (*)();

// -------------------------------------------------------------- result codes
inline constexpr APIRET NO_ERROR = 0;
inline constexpr APIRET ERROR_INVALID_FUNCTION = 1;
inline constexpr APIRET ERROR_FILE_NOT_FOUND = 2;
inline constexpr APIRET ERROR_PATH_NOT_FOUND = 3;
inline constexpr APIRET ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr APIRET ERROR_ACCESS_DENIED = 5;
inline constexpr APIRET ERROR_INVALID_HANDLE = 6;
inline constexpr APIRET ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr APIRET ERROR_INVALID_ACCESS = 12;
// TranslatePath answers this for a letter other than C and Z, as in "A:\x", and also when drive C:
// fails its checks.
inline constexpr APIRET ERROR_INVALID_DRIVE = 15;
inline constexpr APIRET ERROR_CURRENT_DIRECTORY = 16;
inline constexpr APIRET ERROR_NOT_SAME_DEVICE = 17;
inline constexpr APIRET ERROR_NO_MORE_FILES = 18;
inline constexpr APIRET ERROR_WRITE_PROTECT = 19;
inline constexpr APIRET ERROR_NOT_READY = 21;
inline constexpr APIRET ERROR_WRITE_FAULT = 29;
inline constexpr APIRET ERROR_READ_FAULT = 30;
inline constexpr APIRET ERROR_GEN_FAILURE = 31;
inline constexpr APIRET ERROR_SHARING_VIOLATION = 32;
inline constexpr APIRET ERROR_LOCK_VIOLATION = 33;
inline constexpr APIRET ERROR_NOT_SUPPORTED = 50;
inline constexpr APIRET ERROR_FILE_EXISTS = 80;
inline constexpr APIRET ERROR_CANNOT_MAKE = 82;
inline constexpr APIRET ERROR_INVALID_PARAMETER = 87;
inline constexpr APIRET ERROR_INTERRUPT = 95;
inline constexpr APIRET ERROR_BROKEN_PIPE = 109;
inline constexpr APIRET ERROR_OPEN_FAILED = 110;
inline constexpr APIRET ERROR_BUFFER_OVERFLOW = 111;
inline constexpr APIRET ERROR_DISK_FULL = 112;
inline constexpr APIRET ERROR_NO_MORE_SEARCH_HANDLES = 113;
// TranslatePath keeps this code for a name with a NUL byte in it; an empty name is
// ERROR_FILE_NOT_FOUND instead.
inline constexpr APIRET ERROR_INVALID_NAME = 123;
inline constexpr APIRET ERROR_INVALID_LEVEL = 124;
inline constexpr APIRET ERROR_MOD_NOT_FOUND = 126;
inline constexpr APIRET ERROR_PROC_NOT_FOUND = 127;
inline constexpr APIRET ERROR_NEGATIVE_SEEK = 131;
inline constexpr APIRET ERROR_SEEK_ON_DEVICE = 132;
inline constexpr APIRET ERROR_DIR_NOT_EMPTY = 145;
inline constexpr APIRET ERROR_INVALID_ORDINAL = 182;
// Covers two limits in TranslatePath: the OS/2 name itself over 255 bytes, and a short enough name
// whose host path would pass PATH_MAX.
inline constexpr APIRET ERROR_FILENAME_EXCED_RANGE = 206;

// ------------------------------------------------------------ file attributes
inline constexpr ULONG FILE_NORMAL = 0x0000;
// The attributes are single bits and combine with |, so a hidden read-only file has 0x0003.
// FILE_NORMAL is 0 and cannot be tested with &; it means that none of these bits is set.
inline constexpr ULONG FILE_READONLY = 0x0001;
inline constexpr ULONG FILE_HIDDEN = 0x0002;
inline constexpr ULONG FILE_SYSTEM = 0x0004;
inline constexpr ULONG FILE_DIRECTORY = 0x0010;
inline constexpr ULONG FILE_ARCHIVED = 0x0020;

// ------------------------------------------------------ DosOpen flags, modes
inline constexpr ULONG OPEN_ACTION_FAIL_IF_EXISTS = 0x0000;
// The open flags are two separate fields: the low four bits say what to do with an existing file,
// the next four what to do with a missing one. OPEN_IF_EXISTS | CREATE_IF_NEW is 0x0011 and opens
// or creates. Both FAIL values are 0, so leaving a field out means failure in that case.
inline constexpr ULONG OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
inline constexpr ULONG OPEN_ACTION_REPLACE_IF_EXISTS = 0x0002;
inline constexpr ULONG OPEN_ACTION_FAIL_IF_NEW = 0x0000;
inline constexpr ULONG OPEN_ACTION_CREATE_IF_NEW = 0x0010;

// The access mode is a number in the lowest bits, not a set of flags: read-only is 0, and a test
// with & cannot find it.
inline constexpr ULONG OPEN_ACCESS_READONLY = 0x0000;
inline constexpr ULONG OPEN_ACCESS_WRITEONLY = 0x0001;
inline constexpr ULONG OPEN_ACCESS_READWRITE = 0x0002;
// The sharing mode is a number in its own field above the access mode. DENYREAD (0x0030) has the
// bits of the two values before it without meaning both, so compare the whole field. Reading and
// writing with nothing denied to others is 0x0002 | 0x0040 = 0x0042.
inline constexpr ULONG OPEN_SHARE_DENYREADWRITE = 0x0010;
inline constexpr ULONG OPEN_SHARE_DENYWRITE = 0x0020;
inline constexpr ULONG OPEN_SHARE_DENYREAD = 0x0030;
inline constexpr ULONG OPEN_SHARE_DENYNONE = 0x0040;

// Actions reported by DosOpen.
inline constexpr ULONG FILE_EXISTED = 1;
inline constexpr ULONG FILE_CREATED = 2;
inline constexpr ULONG FILE_TRUNCATED = 3;

// DosSetFilePtr methods.
inline constexpr ULONG FILE_BEGIN = 0;
inline constexpr ULONG FILE_CURRENT = 1;
inline constexpr ULONG FILE_END = 2;

// Information levels and DosSetPathInfo options.
inline constexpr ULONG FIL_STANDARD = 1;
inline constexpr ULONG DSPI_WRTTHRU = 0x10;

// A directory search handle still to be assigned by DosFindFirst.
inline constexpr HDIR HDIR_CREATE = 0xFFFFFFFFu;

// DosExit actions.
inline constexpr ULONG EXIT_THREAD = 0;
inline constexpr ULONG EXIT_PROCESS = 1;

// Standard handles.
inline constexpr HFILE HF_STDIN = 0;
// These are also the POSIX descriptor numbers of the standard streams.
inline constexpr HFILE HF_STDOUT = 1;
inline constexpr HFILE HF_STDERR = 2;

// ------------------------------------------------------- dates, times, infos
#pragma pack(push, 1)

// Packed date: day 1-31 in bits 0-4, month 1-12 in bits 5-8, years since
// 1980 in bits 9-15.
struct FDATE {
  // 15 March 1996 is (16 << 9) | (3 << 5) | 15 = 0x206F. Seven bits of years reach from 1980 to
  // 2107.
  USHORT Value;
};
// Packed time: two-second units in bits 0-4, minutes in bits 5-10, hours in
// bits 11-15.
struct FTIME {
  // 13:45:30 is (13 << 11) | (45 << 5) | 15 = 0x6DAF. Seconds are halved, so an odd second cannot
  // be represented.
  USHORT Value;
};

struct FILESTATUS3 {
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  // A 32-bit size: 4 GiB less one byte is the largest that fits.
  ULONG cbFile;
  ULONG cbFileAlloc;
  ULONG attrFile;
};
using PFILESTATUS3 = FILESTATUS3*;

// After the leading offset come the fields of FILESTATUS3 in the same order, then the name. A
// change to the shared fields in one structure belongs in the other too.
struct FILEFINDBUF3 {
  // Bytes from the start of this entry to the next one when a search returns several in one
  // buffer; 0 marks the last entry.
  ULONG oNextEntryOffset;
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  ULONG attrFile;
  // The length of the name without its terminating NUL. One byte counts up to 255, which with the
  // NUL just fills achName.
  UCHAR cchName;
  CHAR achName[256];
};
using PFILEFINDBUF3 = FILEFINDBUF3*;

#pragma pack(pop)

// Six stamps of 2 bytes and three ULONGs: 12 + 12 = 24.
static_assert(sizeof(FILESTATUS3) == 24);
// 4 for the offset, 24 for the shared fields, 1 for the length and 256 for the name. Without the
// packing the compiler would round this up to 288 to keep the ULONGs aligned in an array.
static_assert(sizeof(FILEFINDBUF3) == 285);

// ----------------------------------------------------------------- exceptions
inline constexpr ULONG XCPT_CONTINUE_SEARCH = 0x00000000u;
// The two answers a handler can give. Continuing the search passes the exception to the handler
// registered before; continuing execution resumes the interrupted code, so the handler must first
// have removed the cause or the same instruction faults again.
inline constexpr ULONG XCPT_CONTINUE_EXECUTION = 0xFFFFFFFFu;

inline constexpr ULONG XCPT_GUARD_PAGE_VIOLATION = 0x80000001u;
inline constexpr ULONG XCPT_UNABLE_TO_GROW_STACK = 0x80010001u;
inline constexpr ULONG XCPT_ACCESS_VIOLATION = 0xC0000005u;
inline constexpr ULONG XCPT_IN_PAGE_ERROR = 0xC0000006u;
inline constexpr ULONG XCPT_ILLEGAL_INSTRUCTION = 0xC000001Cu;
inline constexpr ULONG XCPT_ARRAY_BOUNDS_EXCEEDED = 0xC0000093u;
inline constexpr ULONG XCPT_FLOAT_DENORMAL_OPERAND = 0xC0000094u;
inline constexpr ULONG XCPT_FLOAT_DIVIDE_BY_ZERO = 0xC0000095u;
inline constexpr ULONG XCPT_FLOAT_INEXACT_RESULT = 0xC0000096u;
inline constexpr ULONG XCPT_FLOAT_INVALID_OPERATION = 0xC0000097u;
inline constexpr ULONG XCPT_FLOAT_OVERFLOW = 0xC0000098u;
inline constexpr ULONG XCPT_FLOAT_STACK_CHECK = 0xC0000099u;
inline constexpr ULONG XCPT_FLOAT_UNDERFLOW = 0xC000009Au;
inline constexpr ULONG XCPT_INTEGER_DIVIDE_BY_ZERO = 0xC000009Bu;
inline constexpr ULONG XCPT_INTEGER_OVERFLOW = 0xC000009Cu;
inline constexpr ULONG XCPT_PRIVILEGED_INSTRUCTION = 0xC000009Du;
inline constexpr ULONG XCPT_BREAKPOINT = 0xC000009Fu;
inline constexpr ULONG XCPT_SINGLE_STEP = 0xC00000A0u;

// Declared outside the packed region and with real pointers, so its size and offsets follow the
// host's pointer width and alignment.
struct EXCEPTIONREPORTRECORD {
  ULONG ExceptionNum;
  ULONG fHandlerFlags;
  EXCEPTIONREPORTRECORD* NestedExceptionReportRecord;
  PVOID ExceptionAddress;  // the instruction that faulted
  ULONG cParameters;
  // Wide enough for a host pointer; a ULONG would cut a 64-bit address short.
  std::uintptr_t ExceptionInfo[4];  // [1] holds the data address of a fault
};
using PEXCEPTIONREPORTRECORD = EXCEPTIONREPORTRECORD*;

struct CONTEXTRECORD;  // not inspected by the program
using PCONTEXTRECORD = CONTEXTRECORD*;

// Declared ahead because the handler type takes a pointer to this structure, which in turn holds a
// handler.
struct EXCEPTIONREGISTRATIONRECORD;
using ERR = ULONG (*)(PEXCEPTIONREPORTRECORD, EXCEPTIONREGISTRATIONRECORD*,
                      PCONTEXTRECORD, PVOID);
// One link in a thread's chain of handlers, newest first. The caller provides the storage, and it
// must stay in place until DosUnsetExceptionHandler has taken it out of the chain.
struct EXCEPTIONREGISTRATIONRECORD {
  EXCEPTIONREGISTRATIONRECORD* prev_structure;
  ERR ExceptionHandler;
};
using PEXCEPTIONREGISTRATIONRECORD = EXCEPTIONREGISTRATIONRECORD*;

// ----------------------------------------------------- Control Program calls
// Modules.
APIRET DosLoadModule(PSZ pszFailName, ULONG cbFailName, PCSZ pszModName,
                     PHMODULE phmod);
APIRET DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ pszName, PFN* ppfn);

// Process and exceptions.
[[noreturn]] void DosExit(ULONG action, ULONG result);
APIRET DosSetExceptionHandler(PEXCEPTIONREGISTRATIONRECORD pERegRec);
APIRET DosUnsetExceptionHandler(PEXCEPTIONREGISTRATIONRECORD pERegRec);

// Files.
APIRET DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile,
               ULONG ulAttribute, ULONG fsOpenFlags, ULONG fsOpenMode,
               PVOID peaop2);
// The offset is signed, so a position before the current one or before the end can be given.
// Moving by 0 from FILE_END yields the file's size in ibActual.
APIRET DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, PULONG ibActual);
// Reaching the end of the file is not an error: the call succeeds with fewer bytes than asked, or
// 0, in pcbActual.
APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual);
APIRET DosWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite,
                PULONG pcbActual);
APIRET DosClose(HFILE hFile);
APIRET DosSetFileSize(HFILE hFile, ULONG cbSize);
APIRET DosMove(PCSZ pszOld, PCSZ pszNew);
APIRET DosDelete(PCSZ pszFile);
// Writes a file's buffers to the volume; the handle 0xFFFF asks for every
// buffer of the process (host/resetbuffer.cpp).
inline constexpr HFILE EveryFileOfProcess = 0xFFFF;
APIRET DosResetBuffer(HFILE hFile);

// Mutex semaphores (host/semaphores.cpp).
inline constexpr ULONG DC_SEM_SHARED = 0x01;
// Timeouts are in milliseconds; the two constants are the ends of the range, not to wait at all
// and to wait without limit.
inline constexpr ULONG SEM_IMMEDIATE_RETURN = 0;
inline constexpr ULONG SEM_INDEFINITE_WAIT = 0xFFFFFFFFu;

inline constexpr APIRET ERROR_TOO_MANY_SEMAPHORES = 100;
inline constexpr APIRET ERROR_TOO_MANY_SEM_REQUESTS = 103;
inline constexpr APIRET ERROR_DUPLICATE_NAME = 285;
inline constexpr APIRET ERROR_NOT_OWNER = 288;
inline constexpr APIRET ERROR_SEM_BUSY = 301;
inline constexpr APIRET ERROR_TIMEOUT = 640;

APIRET DosCreateMutexSem(PCSZ pszName, PHMTX phmtx, ULONG flAttr, BOOL32 fState);
// The owner may request again without blocking; each such request raises the count, and the
// semaphore is free only after as many releases.
APIRET DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout);
APIRET DosReleaseMutexSem(HMTX hmtx);
APIRET DosCloseMutexSem(HMTX hmtx);
// The owner of a mutex semaphore: its process and thread (0 and 0 when
// none owns it) and the number of its requests.
APIRET DosQueryMutexSem(HMTX hmtx, PPID ppid, PTID ptid, PULONG pulCount);

// Directory search, file information, current directory.
APIRET DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute,
                    PVOID pfindbuf, ULONG cbBuf, PULONG pcFileNames,
                    ULONG ulInfoLevel);
// On entry pcFilenames holds how many entries are wanted, on return how many were stored.
// ERROR_NO_MORE_FILES ends the search, but the handle still has to be closed with DosFindClose.
APIRET DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf,
                   PULONG pcFilenames);
APIRET DosFindClose(HDIR hDir);
APIRET DosQueryFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfo,
                        ULONG cbInfoBuf);
APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfo,
                        ULONG cbInfoBuf);
APIRET DosSetPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfo,
                      ULONG cbInfoBuf, ULONG flOptions);
// Drives count from 1 for A:, so C: is 3 and Z: is 26. The logical map has bit 0 for A:, which
// puts Z: at bit 25.
APIRET DosQueryCurrentDisk(PULONG pdisknum, PULONG plogical);
APIRET DosQueryCurrentDir(ULONG disknum, PBYTE pBuf, PULONG pcbBuf);
