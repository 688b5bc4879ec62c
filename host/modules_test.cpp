// Modules by name and procedures by ordinal, with the real console library
// that the build puts beside the test executable.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/console_device.h"
#include "host/os2.h"

namespace {

// Drives module loading and procedure lookup against a real shared object, through both the
// successes and the error codes. The module table lasts as long as the process, so the tests share
// it. Each test that needs the library loads it itself and gets the existing handle when another
// came first, so their order does not matter.
const ULONG ConsoleOrdinals[] = {40, 41, 33, 34, 3, 4, 30, 36, 64, 9, 1, 2};

TEST(DosLoadModule, LoadsTheConsoleLibraryOnceAndMakesItTheConsoleDevice) {
  char failName[64] = "untouched";
  HMODULE module = 0;
  ASSERT_EQ(DosLoadModule(failName, sizeof failName, "KBDVIO32", &module), NO_ERROR);
  EXPECT_NE(module, 0u);
  EXPECT_STREQ(failName, "untouched");

  HMODULE again = 0;
  EXPECT_EQ(DosLoadModule(nullptr, 0, "KBDVIO32", &again), NO_ERROR);
  EXPECT_EQ(again, module);

  ASSERT_NE(host::CurrentConsoleDevice(), nullptr);
  PFN device = nullptr;
  // A given name takes precedence and the ordinal is not looked at, so 0 is no error here.
  ASSERT_EQ(DosQueryProcAddr(module, 0, "KBDVIO32_CONSOLE_DEVICE", &device), NO_ERROR);
  EXPECT_EQ(reinterpret_cast<const void*>(host::CurrentConsoleDevice()),
            reinterpret_cast<const void*>(device));
}

TEST(DosLoadModule, MissingModulesAreNotFound) {
  // The empty name and the one with a separator are refused before a file is tried; the last is
  // sought as KBDVIO32.so.so.
  for (const char* name : {"NOSUCHMODULE", "kbdvio32", "", "../KBDVIO32", "KBDVIO32.so"}) {
    char failName[8] = {};
    HMODULE module = 77;
    EXPECT_EQ(DosLoadModule(failName, sizeof failName, name, &module), ERROR_MOD_NOT_FOUND)
        << "[" << name << "]";
    EXPECT_EQ(module, 77u) << name;
    // Eight bytes hold seven characters and the NUL: NOSUCHMODULE comes back as NOSUCHM.
    EXPECT_EQ(std::string(failName), std::string(name).substr(0, 7)) << "cut to the room given";
  }
}

TEST(DosQueryProcAddr, TakesProceduresByOrdinalOrByName) {
  HMODULE module = 0;
  ASSERT_EQ(DosLoadModule(nullptr, 0, "KBDVIO32", &module), NO_ERROR);
  for (ULONG ordinal : ConsoleOrdinals) {
    PFN procedure = nullptr;
    EXPECT_EQ(DosQueryProcAddr(module, ordinal, nullptr, &procedure), NO_ERROR) << ordinal;
    const std::string name = "KBDVIO32_ORDINAL_" + std::to_string(ordinal);
    PFN byName = nullptr;
    EXPECT_EQ(DosQueryProcAddr(module, 0, name.c_str(), &byName), NO_ERROR) << name;
    EXPECT_NE(procedure, nullptr);
    EXPECT_EQ(procedure, byName) << ordinal;
  }

  struct ErrorCase {
    HMODULE Module;
    ULONG Ordinal;
    const char* Name;
    APIRET Expected;
  };
  // The handle is checked first, so ordinal 41 fails under handle 0; a missing symbol's error
  // depends on whether a name was given.
  const ErrorCase cases[] = {
      {module, 5, nullptr, ERROR_INVALID_ORDINAL},
      {module, 410, nullptr, ERROR_INVALID_ORDINAL},
      {module, 0, nullptr, ERROR_INVALID_ORDINAL},
      {module, 0, "NoSuchProcedure", ERROR_PROC_NOT_FOUND},
      {0, 41, nullptr, ERROR_INVALID_HANDLE},
      {module + 1000, 41, nullptr, ERROR_INVALID_HANDLE},
  };
  for (const ErrorCase& test : cases) {
    // Starts non-null, so the null check below shows that a failing call clears it.
    PFN procedure = reinterpret_cast<PFN>(&DosExit);
    EXPECT_EQ(DosQueryProcAddr(test.Module, test.Ordinal, test.Name, &procedure), test.Expected)
        << test.Ordinal << " " << (test.Name != nullptr ? test.Name : "");
    EXPECT_EQ(procedure, nullptr);
  }
}

}  // namespace
