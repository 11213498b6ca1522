/*
 * Defines the special members of PreparedReplacement, which keeps its TemporaryFile behind a
 * unique_ptr.
 */
#include "platform/files/files.hpp"

#include "platform/files/temporary_files.hpp"

namespace velmora {

PreparedReplacement::PreparedReplacement(std::string path, TemporaryFile temporary, UniqueFd fd)
    : path_(std::move(path)),
      temporary_(std::make_unique<TemporaryFile>(std::move(temporary))),
      fd_(std::move(fd)) {}

// Defaulted after temporary_files.hpp is included, because destroying the unique_ptr needs the
// complete TemporaryFile.
PreparedReplacement::PreparedReplacement(PreparedReplacement&&) noexcept = default;
PreparedReplacement& PreparedReplacement::operator=(PreparedReplacement&&) noexcept = default;
PreparedReplacement::~PreparedReplacement() = default;

}  // namespace velmora
