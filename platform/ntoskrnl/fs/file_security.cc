/*
 * Maps between a host file's owner, group and permission bits and Windows security descriptors.
 * host_file_descriptor builds SIDs from the host ids and one allow ACE for each class whose bits
 * are nonzero. file_permissions_from_descriptor folds a descriptor's ACEs back into 0777-style
 * bits for this process's user and group.
 */
#include "platform/ntoskrnl/fs/file_security.h"

#include "platform/core/trace.h"
#include "platform/unix/unix_process.h"
#include "platform/win32.h"

namespace ntoskrnl::fs {

using namespace security;
namespace unix_file = platform::unix_file;
namespace unix_process = platform::unix_process;

namespace {

// Read, write and execute (4, 2, 1) in an access mask.
uint32_t permission_bits(uint32_t mask) {
    uint32_t bits = 0;
    if (mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) bits |= 4;
    if (mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL)) bits |= 2;
    if (mask & (FILE_EXECUTE | GENERIC_EXECUTE | GENERIC_ALL)) bits |= 1;
    return bits;
}

// The reverse of permission_bits, where the write bit also grants DELETE; e.g. bits 5 give
// FILE_GENERIC_READ | FILE_GENERIC_EXECUTE.
uint32_t access_mask(uint32_t bits) {
    uint32_t mask = 0;
    if (bits & 4) mask |= FILE_GENERIC_READ;
    if (bits & 2) mask |= FILE_GENERIC_WRITE | DELETE;
    if (bits & 1) mask |= FILE_GENERIC_EXECUTE;
    return mask;
}

// The SIDs of the host's user and group ids.
Sid host_user(uint32_t uid) {
    return sid(22, {1, uid});
}
Sid host_group(uint32_t gid) {
    return sid(22, {2, gid});
}

}  // namespace

Sid process_user() {
    return host_user(unix_process::user_id());
}

Descriptor host_file_descriptor(const unix_file::Status& status, uint32_t requested) {
    Descriptor d;
    d.has_owner = (requested & OWNER_SECURITY_INFORMATION) != 0;
    d.has_group = (requested & GROUP_SECURITY_INFORMATION) != 0;
    d.has_dacl = (requested & DACL_SECURITY_INFORMATION) != 0;
    // Owner and group are filled whatever was requested; only the has_ flags record what was asked
    // for.
    d.owner = host_user(status.owner);
    d.group = host_group(status.group);
    if (!d.has_dacl) return d;
    // Windows keeps the read-only attribute apart from the DACL; here it is the want of every write
    // permission, so the owner's write right is taken to be what the attribute alone withholds.
    const uint32_t owner_bits = (status.permissions >> 6 & 7) | (status.read_only ? 2 : 0);
    // E.g. permissions 0444 with read_only set give owner bits 6, group 4 and others 4; a class
    // whose bits are 0 gets no ACE at all.
    const std::pair<Sid, uint32_t> classes[] = {{d.owner, owner_bits},
                                                {d.group, status.permissions >> 3 & 7},
                                                {kEveryone, status.permissions & 7}};
    for (const auto& [who, bits] : classes)
        if (bits) d.dacl.push_back({kAccessAllowed, 0, access_mask(bits), who});
    return d;
}

bool file_permissions_from_descriptor(const void* descriptor, int* permissions) {
    Descriptor d;
    if (!descriptor || !decode(static_cast<const uint8_t*>(descriptor), &d)) return false;
    *permissions = -1;
    if (!d.has_dacl) return true;
    const Sid user = process_user();
    const Sid group = host_group(unix_process::group_id());
    // Allow and deny bits are gathered apart, so a deny beats an allow whatever their order in the
    // DACL.
    uint32_t allowed[3] = {}, denied[3] = {};  // owner, group, others
    for (const Ace& ace : d.dacl) {
        uint32_t* to = ace.type == kAccessAllowed ? allowed : denied;
        const uint32_t bits = permission_bits(ace.mask);
        if (ace.who == user || ace.who == kOwnerRights || ace.who == kCreatorOwner) {
            to[0] |= bits;
        } else if (ace.who == group) {
            to[1] |= bits;
        } else if (ace.who == kEveryone) {
            // Everyone's bits go to all three classes, owner and group included.
            for (int c = 0; c < 3; ++c) to[c] |= bits;
        } else {
            TRACE("ntoskrnl", "an ACE for %s cannot be kept", sid_string(ace.who).c_str());
        }
    }
    *permissions = 0;
    // E.g. allow user 7, allow group 5, allow Everyone 4 and deny Everyone 2 give owner 5, group
    // 5, others 4, which is 0554.
    for (int c = 0; c < 3; ++c)
        *permissions |= static_cast<int>((allowed[c] & ~denied[c]) << (6 - 3 * c));
    return true;
}

}  // namespace ntoskrnl::fs
