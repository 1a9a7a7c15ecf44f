// Shared part of the test-only window libraries: the scripted answers and the
// call log under the folder named by TALVEX_FAKE_WINDOWS.
#ifndef TALVEX_FAKE_WINDOWS_H
#define TALVEX_FAKE_WINDOWS_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fakewindows {

// The answer kinds a window call takes.
enum class Window { Password, Seed, SignPreview };

// One logged argument: its name and its text (nullopt logs as JSON null).
using Argument = std::pair<std::string, std::optional<std::string>>;

// Takes, under an exclusive flock of <dir>/answers, the first line that fits
// the window ("fail" fits every window) and removes it from the file. Empty
// when the libraries are inert or no fitting line is left.
std::optional<std::string> takeAnswer(Window window);

// Whether the last takeAnswer found no answer (the libraries inert, or no
// fitting line left): the call then answered as without a display.
bool answeredAsWithoutDisplay();

// A text argument of a call as it is logged: nullopt for a null pointer.
std::optional<std::string> argumentText(const char* value);

// Appends one JSON line {"call":..., <arguments>..., "answer":...} to
// <dir>/calls.log; nothing while the libraries are inert. The answer is its
// kind only, never a PIN or a seed.
void logCall(const std::string& call, const std::vector<Argument>& arguments, const std::string& answer);

// Overwrites n bytes in a way the compiler keeps.
void wipe(void* p, unsigned long n);

}  // namespace fakewindows

#endif
