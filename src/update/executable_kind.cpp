/*
 * Checks that a program file from an update package is one this machine can run before it is
 * installed. running_executable_kind describes the running build from compile-time macros: its
 * file format, its processor number in that format's numbering, and its native byte order.
 * check_executable_kind sends the file to the ELF or the Mach-O check according to that format.
 * The ELF check reads the header's class, byte-order, type and machine fields. The Mach-O check
 * accepts a thin 64-bit executable, or a universal file whose table names a part for this
 * processor and whose own header agrees. Every refusal is a failed Status whose message names what
 * was found and what this machine is.
 */
#include "update/executable_kind.h"

#include <optional>
#include <string>
#include <vector>

namespace tesserin {

namespace {

constexpr std::uint16_t kElfMachineX86_64 = 62;
constexpr std::uint16_t kElfMachineAArch64 = 183;
constexpr std::uint32_t kMachCpuX86_64 = 0x01000007;
constexpr std::uint32_t kMachCpuArm64 = 0x0100000c;

constexpr std::string_view kElfMagic = "\177ELF";
constexpr std::size_t kElf64HeaderSize = 64;
constexpr std::uint8_t kElfClass64 = 2;
constexpr std::uint8_t kElfLittleEndian = 1;
constexpr std::uint8_t kElfBigEndian = 2;
constexpr std::uint16_t kElfExecutable = 2;
constexpr std::uint16_t kElfSharedObject = 3; // how position-independent executables are marked

constexpr std::uint32_t kMachMagic64 = 0xfeedfacf;
constexpr std::size_t kMachHeader64Size = 32;
constexpr std::uint32_t kMachExecute = 2;
constexpr std::uint32_t kFatMagic = 0xcafebabe;
constexpr std::uint32_t kFatMagic64 = 0xcafebabf;
constexpr std::size_t kFatHeaderSize = 8;
constexpr std::size_t kFatArchSize = 20;
constexpr std::size_t kFatArch64Size = 32;
// Real universal files hold two or three parts; a count far beyond is not one.
constexpr std::uint32_t kMaxFatParts = 16;

constexpr const char *kNotAProgram = "更新包中的程序文件不是本系统可运行的程序";

enum class ByteOrder { Little, Big };

// Builds the value most significant byte first, so for Little it walks from the last byte back.
// For example, bytes 3E 00 at offset 18, width 2, Little: index 19 gives 00, then index 18 gives
// 3E, so the value is 0x003E = 62. Nothing here checks bounds: each caller first makes sure offset
// + width fits in `bytes`.
std::uint64_t read_unsigned(std::string_view bytes, std::size_t offset, std::size_t width, ByteOrder order)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t index = order == ByteOrder::Little ? offset + width - 1 - i : offset + i;
        value = (value << 8) | static_cast<unsigned char>(bytes[index]);
    }
    return value;
}

// Only names numbers for the messages; an unknown number is shown as its value, not refused.
std::string elf_machine_name(std::uint32_t machine)
{
    switch (machine) {
    case 3:
        return "x86";
    case 40:
        return "arm";
    case kElfMachineX86_64:
        return "x86_64";
    case kElfMachineAArch64:
        return "aarch64";
    case 243:
        return "riscv";
    }
    return "机器类型 " + std::to_string(machine);
}

std::string mach_cpu_name(std::uint32_t cpu)
{
    switch (cpu) {
    case 7:
        return "x86";
    case 12:
        return "arm";
    case kMachCpuX86_64:
        return "x86_64";
    case kMachCpuArm64:
        return "arm64";
    }
    return "CPU 类型 " + std::to_string(cpu);
}

std::string machine_name(const ExecutableKind &kind)
{
    return kind.format == ExecutableKind::Format::Elf ? elf_machine_name(kind.machine) : mach_cpu_name(kind.machine);
}

Status other_processor(const std::string &found, const ExecutableKind &kind)
{
    return fail("更新包中的程序是为其他处理器构建的（" + found + "），本机为 " + machine_name(kind));
}

Status check_elf(std::string_view program, const ExecutableKind &kind)
{
    if (program.size() < kElf64HeaderSize || program.substr(0, 4) != kElfMagic)
        return fail(kNotAProgram);
    // Reading ident bytes 4 and 5 is in range because the size check above requires a full 64-byte
    // header.
    const auto encoding = static_cast<std::uint8_t>(program[5]);
    if (encoding != kElfLittleEndian && encoding != kElfBigEndian)
        return fail(kNotAProgram);
    const ByteOrder order = encoding == kElfLittleEndian ? ByteOrder::Little : ByteOrder::Big;
    const bool same_order = (order == ByteOrder::Little) == (kind.byte_order == std::endian::little);
    const auto type = read_unsigned(program, 16, 2, order);
    // Any other type value is refused as not a program, whatever its processor.
    if (type != kElfExecutable && type != kElfSharedObject)
        return fail(kNotAProgram);
    const auto found = std::uint32_t(read_unsigned(program, 18, 2, order));
    // Every processor this program is built for is 64-bit; a 32-bit file of the same family
    // (x32) would not start either.
    const bool wide = static_cast<std::uint8_t>(program[4]) == kElfClass64;
    // Every mismatch goes into one message. For example, a 32-bit big-endian aarch64 file on a
    // little-endian x86_64 machine reads "aarch64，32 位，字节序不同".
    if (found != kind.machine || !wide || !same_order)
        return other_processor(elf_machine_name(found) + (wide ? "" : "，32 位") + (same_order ? "" : "，字节序不同"),
                               kind);
    return {};
}

// One architecture's 64-bit Mach-O file in the byte order of `kind`: its cputype when it is an
// executable, else nullopt.
std::optional<std::uint32_t> thin_mach_cpu(std::string_view program, const ExecutableKind &kind)
{
    // Reads in the machine's own byte order, so a thin file of the other order fails the magic
    // test and is reported as not a program rather than as another processor.
    const ByteOrder order = kind.byte_order == std::endian::little ? ByteOrder::Little : ByteOrder::Big;
    if (program.size() < kMachHeader64Size || read_unsigned(program, 0, 4, order) != kMachMagic64 ||
        read_unsigned(program, 12, 4, order) != kMachExecute)
        return std::nullopt;
    return std::uint32_t(read_unsigned(program, 4, 4, order));
}

Status check_mach(std::string_view program, const ExecutableKind &kind)
{
    const std::uint32_t cpu = kind.machine;
    if (program.size() >= kFatHeaderSize) {
        // The universal header and its table are always big-endian, whatever the machine's order.
        const auto magic = read_unsigned(program, 0, 4, ByteOrder::Big);
        if (magic == kFatMagic || magic == kFatMagic64) {
            const bool wide = magic == kFatMagic64;
            const std::size_t entry_size = wide ? kFatArch64Size : kFatArchSize;
            const auto parts = read_unsigned(program, 4, 4, ByteOrder::Big);
            // Bounding the count keeps parts * entry_size small and the whole table in range. For
            // example, 2 entries of the 32-bit table need 8 + 2 * 20 = 48 bytes.
            if (parts == 0 || parts > kMaxFatParts || program.size() < kFatHeaderSize + parts * entry_size)
                return fail(kNotAProgram);
            std::string found;
            for (std::size_t index = 0; index < parts; ++index) {
                const std::size_t entry = kFatHeaderSize + index * entry_size;
                const auto part_cpu = std::uint32_t(read_unsigned(program, entry, 4, ByteOrder::Big));
                // The 64-bit table keeps offset and size as 8-byte fields at +8 and +16; the
                // 32-bit one uses 4-byte fields at +8 and +12.
                const auto offset = read_unsigned(program, entry + 8, wide ? 8 : 4, ByteOrder::Big);
                const auto size = read_unsigned(program, entry + (wide ? 16 : 12), wide ? 8 : 4, ByteOrder::Big);
                if (part_cpu != cpu) {
                    // Parts for other processors are gathered, joined by "、", for the message if
                    // none matches.
                    found += (found.empty() ? "" : "、") + mach_cpu_name(part_cpu);
                    continue;
                }
                // The part's own header must agree with the table that names it.
                if (offset <= program.size() && size <= program.size() - offset &&
                    thin_mach_cpu(program.substr(offset, size), kind) == cpu)
                    return {};
                // The first entry naming this processor decides the outcome. A bad range or a
                // disagreeing header refuses the file without looking at later entries.
                return fail(kNotAProgram);
            }
            return other_processor(found, kind);
        }
    }
    // A file without a universal magic, or shorter than the universal header, is checked as a
    // single thin file.
    const auto found = thin_mach_cpu(program, kind);
    if (!found)
        return fail(kNotAProgram);
    if (*found != cpu)
        return other_processor(mach_cpu_name(*found), kind);
    return {};
}

} // namespace

ExecutableKind running_executable_kind()
{
#if defined(__APPLE__)
    constexpr auto format = ExecutableKind::Format::MachO;
    [[maybe_unused]] constexpr std::uint32_t x86_64 = kMachCpuX86_64;
    [[maybe_unused]] constexpr std::uint32_t arm64 = kMachCpuArm64;
#else
    constexpr auto format = ExecutableKind::Format::Elf;
    [[maybe_unused]] constexpr std::uint32_t x86_64 = kElfMachineX86_64;
    [[maybe_unused]] constexpr std::uint32_t arm64 = kElfMachineAArch64;
#endif
#if defined(__x86_64__)
    return {format, x86_64, std::endian::native};
#elif defined(__aarch64__)
    return {format, arm64, std::endian::native};
#else
    // A machine number of 0 marks a build for neither processor, which check_executable_kind
    // refuses outright.
    return {format, 0, std::endian::native};
#endif
}

Status check_executable_kind(std::string_view program, const ExecutableKind &kind)
{
    // A processor this build cannot name has no package it could check against.
    if (kind.machine == 0)
        return fail("无法确认本机的处理器类型，不能安装更新");
    return kind.format == ExecutableKind::Format::Elf ? check_elf(program, kind) : check_mach(program, kind);
}

} // namespace tesserin
