/* host_test: a minimal Windows host of facetgrade.dll.
 *
 * Loads the DLL at run time the way a host application does (LoadLibraryA and
 * GetProcAddress, __cdecl function pointers), grades one stone and prints the
 * return value, both codes, every field of the result record and its 88 bytes
 * as one line "resultHex=<176 lowercase hex digits>".
 *
 *   host_test STONE [MODE [HOSTGRADE1 [HOSTGRADE2 [WRITEBITMAP [DLL]]]]]
 *
 * MODE, HOSTGRADE1, HOSTGRADE2 and WRITEBITMAP default to 0, DLL to
 * "facetgrade.dll".  Exit status: 0 when SetStone_n returned true, 1 when it
 * returned false, 2 on a usage error or when the DLL or one of its functions
 * cannot be found.
 *
 * Build (MinGW-w64): x86_64-w64-mingw32-gcc -std=c11 -I include \
 *   tools/windows/host_test.c -o host_test.exe
 */
#define __USE_MINGW_ANSI_STDIO 1
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "facetgrade/facetgrade.h"

typedef bool(__cdecl* SetStoneFn)(const char* path, int32_t mode, int32_t hostGrade1,
                                  int32_t hostGrade2, int32_t reserved, bool writeBitmap);
typedef GradeResult*(__cdecl* GetGradeFn)(GradeResult* result);
typedef int32_t(__cdecl* GetErrorCodeFn)(void);
typedef int32_t(__cdecl* GetGradingSystemCodeFn)(void);

static int parseInt(const char* text, int32_t* value) {
    char* end = NULL;
    long v = strtol(text, &end, 10);
    if (end == text || *end != '\0') return 0;
    *value = (int32_t)v;
    return 1;
}

static FARPROC lookUp(HMODULE dll, const char* name) {
    FARPROC f = GetProcAddress(dll, name);
    if (!f) fprintf(stderr, "host_test: facetgrade.dll has no export %s\n", name);
    return f;
}

static void printDouble(const char* name, double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    printf("%s=%.17g (%.2f) bits=%016llx\n", name, value, value, (unsigned long long)bits);
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 7) {
        fprintf(stderr,
                "usage: host_test STONE [MODE [HOSTGRADE1 [HOSTGRADE2 [WRITEBITMAP [DLL]]]]]\n");
        return 2;
    }
    const char* stone = argv[1];
    int32_t mode = 0, hostGrade1 = 0, hostGrade2 = 0, writeBitmap = 0;
    if ((argc > 2 && !parseInt(argv[2], &mode)) || (argc > 3 && !parseInt(argv[3], &hostGrade1)) ||
        (argc > 4 && !parseInt(argv[4], &hostGrade2)) ||
        (argc > 5 && !parseInt(argv[5], &writeBitmap))) {
        fprintf(stderr, "host_test: MODE, HOSTGRADE1, HOSTGRADE2 and WRITEBITMAP are integers\n");
        return 2;
    }
    const char* dllName = argc > 6 ? argv[6] : "facetgrade.dll";

    HMODULE dll = LoadLibraryA(dllName);
    if (!dll) {
        fprintf(stderr, "host_test: LoadLibraryA(\"%s\") failed, error %lu\n", dllName,
                (unsigned long)GetLastError());
        return 2;
    }
    SetStoneFn setStone = (SetStoneFn)(void (*)(void))lookUp(dll, "SetStone_n");
    GetGradeFn getGrade = (GetGradeFn)(void (*)(void))lookUp(dll, "GetGrade_n");
    GetErrorCodeFn getErrorCode = (GetErrorCodeFn)(void (*)(void))lookUp(dll, "GetErrorCode");
    GetGradingSystemCodeFn getGradingSystemCode =
        (GetGradingSystemCodeFn)(void (*)(void))lookUp(dll, "GetGradingSystemCode");
    if (!setStone || !getGrade || !getErrorCode || !getGradingSystemCode) {
        FreeLibrary(dll);
        return 2;
    }

    printf("stone=%s\n", stone);
    printf("mode=%ld hostGrade1=%ld hostGrade2=%ld writeBitmap=%ld\n", (long)mode,
           (long)hostGrade1, (long)hostGrade2, (long)writeBitmap);
    fflush(stdout); /* the library writes its own messages on the same stream */

    const bool ok = setStone(stone, mode, hostGrade1, hostGrade2, 0, writeBitmap != 0);
    /* GetGrade_n clears the error code: read it first. */
    const int32_t errorCode = getErrorCode();
    GradeResult result;
    memset(&result, 0xa5, sizeof result); /* every byte must come from the library */
    GradeResult* returned = getGrade(&result);
    const int32_t errorAfterGet = getErrorCode();
    const int32_t gradingSystem = getGradingSystemCode();

    printf("return=%s\n", ok ? "true" : "false");
    printf("errorCode=%ld\n", (long)errorCode);
    printf("errorCodeAfterGetGrade=%ld\n", (long)errorAfterGet);
    printf("gradingSystemCode=%ld\n", (long)gradingSystem);
    printf("getGradeReturnedArgument=%s\n", returned == &result ? "yes" : "no");
    printDouble("midBandDeduction", result.midBandDeduction);
    printDouble("dispersionDeduction", result.dispersionDeduction);
    printDouble("lostRayDeduction", result.lostRayDeduction);
    printDouble("highBandDeduction", result.highBandDeduction);
    printf("crownAngleFlag=%ld\n", (long)result.crownAngleFlag);
    printf("reserved=%ld\n", (long)result.reserved);
    printDouble("pavilionTableGrade", result.pavilionTableGrade);
    printDouble("weightRatioGrade", result.weightRatioGrade);
    printf("girdleGrade=%ld\n", (long)result.girdleGrade);
    printf("culetGrade=%ld\n", (long)result.culetGrade);
    printf("hostGrade2=%ld\n", (long)result.hostGrade2);
    printf("hostGrade1=%ld\n", (long)result.hostGrade1);
    printf("lightGrade=%ld\n", (long)result.lightGrade);
    printf("proportionGrade=%ld\n", (long)result.proportionGrade);
    printf("hostGradeMax=%ld\n", (long)result.hostGradeMax);
    printf("overallGrade=%ld\n", (long)result.overallGrade);

    const unsigned char* bytes = (const unsigned char*)&result;
    printf("resultHex=");
    for (size_t i = 0; i < sizeof result; ++i) printf("%02x", bytes[i]);
    printf("\n");
    fflush(stdout);

    FreeLibrary(dll);
    return ok ? 0 : 1;
}
