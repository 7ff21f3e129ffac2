#include "core/files/LocalFileSystems.h"

#include <linux/magic.h>
#include <sys/vfs.h>

namespace LocalFileSystems
{
bool holds (int fd)
{
    struct statfs fs
    {};
    if (::fstatfs (fd, &fs) != 0)
        return false;
    switch ((unsigned long) fs.f_type)
    {
        case EXT4_SUPER_MAGIC: // ext2, ext3 and ext4 alike
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
        case F2FS_SUPER_MAGIC:
        case MSDOS_SUPER_MAGIC:
        case REISERFS_SUPER_MAGIC:
        case 0x2011bab0: // exFAT
        case 0x5346544e: // NTFS (the old driver)
        case 0x7366746e: // NTFS (ntfs3)
        case 0x2fc12fc1: // ZFS
        case 0x3153464a: // JFS
        case 0xca451a4e: // bcachefs
        case 0x482b:     // HFS+
        case 0x15013346: // UDF
        case 0x3434:     // NILFS
            return true;
        // Not overlayfs: a write made straight into one of its layers (the folder a container's
        // overlay is made of) reaches neither its leases nor its events.
        default:
            return false;
    }
}

} // namespace LocalFileSystems
