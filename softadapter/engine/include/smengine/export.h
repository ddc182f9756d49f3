/* Symbol visibility for the engine. The build hides everything by default; the names marked
 * SMENGINE_EXPORT become exports of whichever shared library links the engine (vel_api). */
#ifndef SMENGINE_EXPORT_H
#define SMENGINE_EXPORT_H

#if defined(_WIN32)
#define SMENGINE_EXPORT __declspec(dllexport)
#else
#define SMENGINE_EXPORT __attribute__((visibility("default")))
#endif

#endif
