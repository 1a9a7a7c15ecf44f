/*
 * Composes the message of each storage exception in its constructor and passes it to the base
 * class, with ticked() setting paths and most names in backticks. The write and remove errors also
 * keep the path itself in path_, apart from the text.
 */
#include "hoardix/StorageExceptions.h"

namespace hoardix::exceptions {

namespace {

std::string ticked(const std::string& text)
{
    return '`' + text + '`';
}

}  // namespace

CanNotBuild::CanNotBuild(uint64_t parts)
    : Base("Can not build object from given " + std::to_string(parts) + " parts")
{
}

CanNotReadFile::CanNotReadFile(const std::filesystem::path& path) : Base("Can not read file " + ticked(path.string())) {}

CanNotReadFile::CanNotReadFile(const std::filesystem::path& path, const std::string& why)
    : Base("Can not read file " + ticked(path.string()) + ": " + why)
{
}

// Builds on the reading error and supplies the reason: a limit of 1024 for `a.bin` gives "Can not
// read file `a.bin`: larger than 1024 bytes".
FileTooLarge::FileTooLarge(const std::filesystem::path& path, size_t limit)
    : CanNotReadFile(path, "larger than " + std::to_string(limit) + " bytes")
{
}

CanNotWriteFile::CanNotWriteFile(const std::filesystem::path& path)
    : Base("Can not write file " + ticked(path.string())), path_(path)
{
}

CanNotRemoveFile::CanNotRemoveFile(const std::filesystem::path& path)
    : Base("Can not remove file " + ticked(path.string())), path_(path)
{
}

IntegrityError::IntegrityError(const std::string& usi)
    : Base("Can not load object with usi " + ticked(usi) + ": integrity check failed")
{
}

KeyError::KeyError(const std::string& usi) : Base("No object with usi " + ticked(usi)) {}

NoSuchPart::NoSuchPart(const std::string& usi, uint64_t part)
    : Base("Object with USI " + usi + "have no part of number " + std::to_string(part))
{
}

NotImplemented::NotImplemented(const std::string& className, const std::string& method)
    : Base("Method " + ticked(method) + " not implemented for class " + ticked(className))
{
}

}  // namespace hoardix::exceptions
