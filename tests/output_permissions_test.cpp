// What a recording gives the files it writes: a new file exactly what the folder gives
// a file made with mode 0666 (its default access control list, or the umask); a file
// it replaces keeps its permission bits, access control list and extended attributes,
// but no set-user-ID or set-group-ID bit for a new owner and no file capabilities;
// what cannot be kept is said. Access control lists are written and read here as the
// kernel keeps them (the system.posix_acl_* attributes), so no tool is needed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/export_assets.hpp"
#include "machine/vga.hpp"
#include "program_run.hpp"
#include "record/file_attributes.hpp"
#include "record/recorder.hpp"

namespace echocube::record {
namespace {

namespace fs = std::filesystem;
using namespace tests;

// An access control list as the kernel stores it: a version, then each entry's tag,
// permissions and user or group.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
};
constexpr std::uint16_t UserObj = 0x01, User = 0x02, GroupObj = 0x04, Mask = 0x10, Other = 0x20;
constexpr std::uint32_t NoId = 0xFFFFFFFF;
constexpr std::uint32_t Daemon = 1;  // the user daemon, whoever has the number here

std::string acl(std::initializer_list<AclEntry> entries) {
    std::string blob(4, '\0');
    const std::uint32_t version = 2;
    std::memcpy(blob.data(), &version, 4);
    for (const AclEntry& entry : entries) blob.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    return blob;
}

// rw- for the owner, daemon and the group (the mask too), nothing for others.
const std::string SharedWithDaemon =
    acl({{UserObj, 6, NoId}, {User, 6, Daemon}, {GroupObj, 6, NoId}, {Mask, 6, NoId}, {Other, 0, NoId}});

std::optional<std::string> attribute(const fs::path& path, const char* name) {
    char value[4096];
    const ssize_t size = lgetxattr(path.c_str(), name, value, sizeof value);
    if (size < 0) return std::nullopt;
    return std::string(value, static_cast<std::size_t>(size));
}

bool set_attribute(const fs::path& path, const char* name, const std::string& value) {
    return lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

void record_two(RecordFormat format, const fs::path& out) {
    auto recorder = make_recorder(format, out);
    const std::array<std::uint8_t, machine::ScreenBytes> screen{};
    machine::Dac dac;
    for (int n = 0; n < 2; ++n) recorder->refresh({screen, dac.levels(), dac.colours()});
    recorder->finish();
}

class OutputPermissions : public RunFolder {};

TEST_F(OutputPermissions, ANewFileGetsWhatTheFoldersDefaultAclGivesAsOpenWould) {
    const fs::path folder = out / "shared";
    fs::create_directory(folder);
    if (!set_attribute(folder, "system.posix_acl_default", SharedWithDaemon)) {
        GTEST_SKIP() << "no access control lists here: " << strerror(errno);
    }
    // What any program's new file gets there: -rw-rw---- and the list, not the umask's
    // -rw-r--r--.
    const fs::path made = folder / "made-by-open";
    close(open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
    ASSERT_EQ(mode_of(made), 0660u);
    const auto expected_acl = attribute(made, "system.posix_acl_access");
    ASSERT_TRUE(expected_acl);

    record_two(RecordFormat::raw, folder / "show.raw");
    record_two(RecordFormat::gif, folder / "show.gif");
    record_two(RecordFormat::png, folder / "pictures");
    app::export_assets(folder / "assets");
    for (const fs::path& file : {folder / "show.raw", folder / "show.gif", folder / "pictures" / "refresh-00001.png",
                                 folder / "assets" / "Logo.png", folder / "assets" / "SineTable.bin"}) {
        SCOPED_TRACE(file.string());
        EXPECT_EQ(mode_of(file), mode_of(made));
        EXPECT_EQ(attribute(file, "system.posix_acl_access"), expected_acl);
    }
}

TEST_F(OutputPermissions, AReplacedFileKeepsItsAclAndExtendedAttributes) {
    const fs::path file = out / "show.raw";
    const fs::path pictures = out / "pictures";
    fs::create_directory(pictures);
    const fs::path picture = pictures / "refresh-00001.png";
    for (const fs::path& old : {file, picture}) {
        std::ofstream(old) << "older";
        chmod(old.c_str(), 0640);
        if (!set_attribute(old, "user.note", "mine")) GTEST_SKIP() << "no extended attributes here";
        if (!set_attribute(old, "system.posix_acl_access", SharedWithDaemon)) GTEST_SKIP() << "no ACLs here";
    }
    record_two(RecordFormat::raw, file);
    record_two(RecordFormat::png, pictures);
    for (const fs::path& now : {file, picture}) {
        SCOPED_TRACE(now.string());
        EXPECT_GT(fs::file_size(now), 5u) << "not replaced";
        EXPECT_EQ(attribute(now, "user.note"), "mine");
        EXPECT_EQ(attribute(now, "system.posix_acl_access"), SharedWithDaemon);
        // The group's bits are the list's mask, and the group itself keeps rw-.
        EXPECT_EQ(mode_of(now), 0660u);
    }
}

// Set-user-ID and set-group-ID go with a change of owner (the new file is whoever
// runs the program's) as cp and install drop them; capabilities always go, as a
// write into the file would take them away.
TEST_F(OutputPermissions, SetIdBitsStayOnlyWithTheOwnerAndCapabilitiesNever) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    // A capability set (version 2): CAP_NET_RAW permitted and effective.
    std::string capability(20, '\0');
    const std::uint32_t header = 0x02000001, net_raw = 1u << 13;
    std::memcpy(capability.data(), &header, 4);
    std::memcpy(capability.data() + 4, &net_raw, 4);
    struct Case {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t kept;
    };
    const Case cases[] = {
        {"the same owner and group", 0, 0, 06755},
        {"another owner", 65534, 0, 0755},
        {"another group", 0, 65534, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = out / "s.raw";
        std::ofstream(file) << "older";
        ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(file.c_str(), 06755), 0);
        const bool capable = set_attribute(file, "security.capability", capability);
        record_two(RecordFormat::raw, file);
        struct stat now {};
        ASSERT_EQ(stat(file.c_str(), &now), 0);
        EXPECT_EQ(now.st_uid, 0u);
        EXPECT_EQ(now.st_mode & 07777, c.kept);
        if (capable) {
            EXPECT_FALSE(attribute(file, "security.capability"));
        }
        fs::remove(file);
    }
}

// What cannot be kept is said, one phrase each, not a failure: here the new file is a
// FIFO, which takes no user attributes.
TEST_F(OutputPermissions, WhatCannotBeKeptIsNamed) {
    const fs::path old = out / "old";
    std::ofstream(old) << "older";
    if (!set_attribute(old, "user.note", "mine")) GTEST_SKIP() << "no extended attributes here";
    const fs::path fifo = out / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int fd = open(fifo.c_str(), O_RDWR);
    struct stat status {};
    ASSERT_EQ(stat(old.c_str(), &status), 0);
    const std::vector<std::string> lost = keep_attributes(old, status, fd);
    close(fd);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].rfind("its extended attribute user.note (", 0), 0u) << lost[0];
}

TEST(ModeText, ReadsAsLsShowsIt) {
    struct Case {
        mode_t mode;
        const char* text;
    };
    for (const Case& c :
         {Case{S_IFREG | 0644, "-rw-r--r--"}, Case{S_IFREG | 06755, "-rwsr-sr-x"}, Case{S_IFDIR | 01777, "drwxrwxrwt"},
          Case{S_IFREG | 04644, "-rwSr--r--"}, Case{S_IFDIR | 01770, "drwxrwx--T"}}) {
        EXPECT_EQ(mode_text(c.mode), c.text);
    }
}

}  // namespace
}  // namespace echocube::record
