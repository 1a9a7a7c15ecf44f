// Run by window_display_test in a child process with a chosen environment:
// "exports" calls every export of the three libraries and prints what they
// answered; "ready" prints whether a window runner could show a window.
#include "clickseed.h"
#include "password.h"
#include "signpreview.h"

#include "WindowRunner.h"

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

int main(int argc, char** argv)
{
    alarm(60);  // a window nobody answers must not keep the test waiting
    if (argc > 1 && std::strcmp(argv[1], "ready") == 0) {
        talvex::windows::WindowRunner runner;
        std::printf("ready=%d\n", runner.ready() ? 1 : 0);
        return 0;
    }
    char password[64];
    std::fill(std::begin(password), std::end(password), 'x');
    int state = 12345;
    const int a = InitWindow_Password(&state, password, "t", "w", "r", "v", "c", "k", "e");
    const int b = InitWindow_NewPassword(&state, password, "t", "w", "r", "v", "c", "k");
    std::fflush(stdout);
    const int c = InitWindow("Проверьте подписываемые данные", "<data/>");
    std::fflush(stdout);
    const int d = BIORNG_InitWindow();
    const bool untouched =
        state == 12345 && std::all_of(std::begin(password), std::end(password), [](char ch) { return ch == 'x'; });
    std::printf("results=%d%d%d%d untouched=%d app=%d\n", a, b, c, d, untouched ? 1 : 0,
                QCoreApplication::instance() != nullptr ? 1 : 0);
    return 0;
}
