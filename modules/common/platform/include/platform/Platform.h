// The Linux replacements of the Windows interfaces the service was written
// for: account, folders, clock and code pages. No other file asks the
// operating system for these things.
#ifndef TALVEX_PLATFORM_PLATFORM_H
#define TALVEX_PLATFORM_PLATFORM_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

// A failed system call: what was asked, the function and its errno.
class Error : public std::runtime_error {
public:
    Error(const std::string& action, const std::string& function, int code);
    int code() const { return code_; }
    const std::string& function() const { return function_; }

private:
    std::string function_;
    int code_;
};

// The account the process runs as (effective uid): its login name.
std::string userName();
// The account's identifier where a Windows SID is asked for: the numeric uid as decimal text.
std::string accountSid();
// The user's profile folder: $HOME when set and not empty, else the account's home.
std::string homeFolder();
// The home folder of the named account in the account database (never
// $HOME); Error when the database has no such account.
std::string homeFolderOf(const std::string& account);
// Whether the account database has an account of that login name; Error
// when the database cannot be asked.
bool accountExists(const std::string& account);

// Environment variable naming the machine's common data folder.
extern const char* const commonDataVariable;
// Where an installation records its common data folder, below its prefix
// (the folder above the programs' bin).
extern const char* const commonDataRecord;
// The folder a record names: nullopt when there is no record. Throws
// std::runtime_error for a record that others than root or the account may
// write, or that holds no absolute path (one line).
std::optional<std::filesystem::path> recordedCommonDataFolder(const std::filesystem::path& record);
// The machine's common data folder (the product's folder goes inside it):
// $TALVEX_COMMON_DATA when set, else the folder recorded by the installation
// of the running program, else /var/lib. Throws std::runtime_error when the
// variable holds a relative or empty path, or the record is not sound.
std::filesystem::path commonDataFolder();
// Creates a folder (and missing parents) that the service reads and only its
// owner, the administrator, writes: mode 0755. An existing folder is left as it is.
void createSharedFolder(const std::filesystem::path& folder);
// Creates a folder (and missing parents) that only its owner reads and writes:
// every folder it makes gets mode 0700. An existing folder is left as it is.
// Errors: std::filesystem::filesystem_error "create_directories".
void createPrivateFolder(const std::filesystem::path& folder);
// The same, calling `made` with every folder it makes, right after making it.
void createPrivateFolder(const std::filesystem::path& folder,
                         const std::function<void(const std::filesystem::path&)>& made);
// The user's own folder of the product, <home>/.Talvex: made owner-only when
// missing, then made the working folder (desktop entries start the programs
// by their plain path, wherever the menu runs them). False when it cannot be
// made or entered; the working folder then stays as it was.
bool enterUserFolder();
// Hands a folder to the named account (owner and group) when the process runs
// as root and the account exists; otherwise does nothing. Returns whether it did.
bool giveToAccount(const std::filesystem::path& folder, const std::string& account);

// Sets the process locale to `wanted`, or to C.UTF-8 when the system lacks it
// (a fresh Debian has only C, C.UTF-8 and POSIX); returns the locale in force.
std::string setLocale(const std::string& wanted);

// Opens /dev/null on each of the standard streams (0, 1, 2) that the process
// was started without, inherited by the programs it starts. Called first in
// main: a file or socket opened later would take a missing stream's number,
// and what is written on standard output or errors would go into it (a lock
// file, the X connection). Returns false when /dev/null cannot be opened.
bool openMissingStandardStreams();

// Monotonic clock in nanoseconds.
uint64_t monotonicNanoseconds();

// Code pages by number: 65001 UTF-8, 0 the "ANSI" page (UTF-8 here), 1251 Windows-1251.
const uint32_t codePageUtf8 = 65001;
const uint32_t codePageAnsi = 0;
const uint32_t codePage1251 = 1251;

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t point);
// The length of the UTF-8 sequence of a character beyond ASCII at `text`
// (RFC 3629: no overlong form, no surrogate, nothing past U+10FFFF), of at
// most `size` bytes; 0 when the bytes are none.
size_t utf8SequenceLength(const char* text, size_t size);
// Windows-1251 bytes to UTF-8, up to the first NUL (0x98 reads as U+203A).
std::string cp1251ToUtf8(const std::string& text);
// UTF-8 to Windows-1251; characters the page lacks become "?".
std::string utf8ToCp1251(const std::string& text);
// Text of a code page to code points (one wchar_t each). Invalid UTF-8
// becomes U+FFFD; an unknown code page gives the empty text.
std::wstring widenText(const std::string& text, uint32_t codePage);
// Code points to text of a code page; an unknown code page gives the empty text.
std::string narrowText(const std::wstring& text, uint32_t codePage);

}  // namespace platform

#endif
