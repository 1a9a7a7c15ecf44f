/* signpreview: shows the data about to be signed and asks to sign it. */
#ifndef TALVEX_SIGNPREVIEW_H
#define TALVEX_SIGNPREVIEW_H

#define TALVEX_SIGNPREVIEW_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Shows text (UTF-8, read-only) in a resizable window captioned title and
   blocks until it is gone. Returns 1 for "Подписать"; 0 for "Отмена", the
   close box, or when no window could be shown. Both texts stay the caller's. */
TALVEX_SIGNPREVIEW_API int InitWindow(const char* title, const char* text);

#ifdef __cplusplus
}
#endif

#endif
