/* Common definitions of the Vorlix public headers: export macro, handle type. */
#ifndef VORLIX_EXPORT_H
#define VORLIX_EXPORT_H

#include <stdint.h>

/** C linkage for C++ callers. */
#ifdef __cplusplus
#define VORLIX_EXTERN_C extern "C"
#else
#define VORLIX_EXTERN_C
#endif

/** Marks an export. On Windows the .def file is the export list; elsewhere only names marked here
 * are visible. */
#if defined(_WIN32)
#if defined(VORLIX_BUILDING)
#define VORLIX_API VORLIX_EXTERN_C
#else
#define VORLIX_API VORLIX_EXTERN_C __declspec(dllimport)
#endif
#else
#define VORLIX_API VORLIX_EXTERN_C __attribute__((visibility("default")))
#endif

/** An operating-system device handle (Windows HANDLE; a file descriptor elsewhere),
 * pointer-sized. */
typedef void* VORLIX_HANDLE;

/** The invalid handle: all bits set. */
#define VORLIX_INVALID_HANDLE ((VORLIX_HANDLE)(intptr_t)-1)

#endif
