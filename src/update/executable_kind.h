#pragma once

#include <bit>
#include <cstdint>
#include <string_view>

#include "models/expected.h"

namespace tesserin {

// The kind of program file a machine runs: its file format and processor.
struct ExecutableKind {
    enum class Format { Elf, MachO } format = Format::Elf;
    // ELF: the e_machine value (62 x86-64, 183 AArch64). Mach-O: the cputype (0x01000007
    // x86-64, 0x0100000c arm64). 0 for a processor this build does not know.
    std::uint32_t machine = 0;
    std::endian byte_order = std::endian::little;
};

// The kind this program itself was built as.
ExecutableKind running_executable_kind();

// Whether `program` (a whole file, or at least its first pages) is an executable of `kind`.
// A Mach-O universal file passes when one of its parts is of `kind`.
Status check_executable_kind(std::string_view program, const ExecutableKind &kind);

} // namespace tesserin
