/* password: the enter-password and new-password windows. */
#ifndef TALVEX_PASSWORD_H
#define TALVEX_PASSWORD_H

#define TALVEX_PASSWORD_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Both calls show a modal window on the calling thread and block until it is
   gone. Texts are UTF-8, null shows an empty label. On return 1 *state is 0
   (confirmed with "ОК") or 499 (closed), and password (caller-owned, at least
   64 bytes) holds the NUL-terminated password padded with zeros, all zero for
   499. On return 0 (no window could be shown) nothing is written. */

/* Existing password; errorText is the red line under the field. */
TALVEX_PASSWORD_API int InitWindow_Password(int* state, char* password, const char* title,
                                            const char* windowText, const char* registryText,
                                            const char* registry, const char* containerText,
                                            const char* container, const char* errorText);

/* New password, typed twice: at least 8 characters, both entries equal. */
TALVEX_PASSWORD_API int InitWindow_NewPassword(int* state, char* password, const char* title,
                                               const char* windowText, const char* registryText,
                                               const char* registry, const char* containerText,
                                               const char* container);

/* 1 when no window can be shown for want of a display (no X server or
   Wayland compositor that Qt could use), so that both calls return 0 without
   asking anyone; 0 otherwise. */
TALVEX_PASSWORD_API int InitWindow_NoDisplay(void);

#ifdef __cplusplus
}
#endif

#endif
