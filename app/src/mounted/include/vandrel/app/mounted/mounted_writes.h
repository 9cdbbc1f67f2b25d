#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/app/overlay/overlay_paths.h"

// What the export, opening and write operations of a mounted session take and
// give besides plain values, and the texts they answer with. The operations
// themselves are members of MountedApfsSession (mounted_session.h).

namespace vandrel::app {

// How entries are handed to the desktop: programs started by absolute path
// with a fixed argument list, never through a shell, and waited for.
struct DesktopOpener {
  // Opens one path with its default application; the path is its only
  // argument.
  std::string open_program = "/usr/bin/xdg-open";
  // Calls the file manager's org.freedesktop.FileManager1.ShowItems on the
  // session bus, with gdbus's command line. When the call cannot be made or
  // fails, revealing opens the entry's folder with `open_program` instead.
  std::string bus_program = "/usr/bin/gdbus";
};

// The result of a copy, move or duplicate of a selection.
struct TransferResult {
  std::string last_path;    // volume path of the last item transferred, else the destination
  std::uint64_t count = 0;  // items transferred
  // Entries inside copied folders that were left out (symbolic links, other
  // kinds, unreadable entries, the depth limit), one text each.
  std::vector<std::string> warnings;
};

// The result of bringing host files and folders into a volume.
struct ImportResult {
  std::uint64_t count = 0;            // files copied; a folder counts at least 1
  std::vector<std::string> warnings;  // entries left out, as for TransferResult
};

namespace mounted_text {

// Opening in the desktop.
inline constexpr std::string_view kNotOnDisk = "Öğe disk üzerinde bulunamadı.";
inline constexpr std::string_view kCannotStartOpener = "Sistemde açılamadı: {}";
inline constexpr std::string_view kOpenerFailed = "Sistem açma komutu başarısız oldu.";

// Native writes ("{}" takes the name as given, the path or the system's text).
inline constexpr std::string_view kAlreadyExists = "'{}' zaten mevcut.";
inline constexpr std::string_view kCannotCreateFolder = "Klasör oluşturulamadı: {}";
inline constexpr std::string_view kRootNotDeletable = "Güvenlik kalkanı: Birim kökü silinemez.";
inline constexpr std::string_view kCannotDeleteFolder = "Klasör silinemedi: {}";
inline constexpr std::string_view kCannotDeleteFile = "Dosya silinemedi: {}";
inline constexpr std::string_view kRootNotRenamable = "Birim kökü yeniden adlandırılamaz.";
inline constexpr std::string_view kNoParentFolder = "Üst klasör bulunamadı.";
inline constexpr std::string_view kNameTaken = app::kNameTaken;  // the overlay's refusal too
inline constexpr std::string_view kCannotRename = "Yeniden adlandırılamadı: {}";
inline constexpr std::string_view kRootNotWritable = "Kök dizin dosya olarak yazılamaz.";
inline constexpr std::string_view kCannotWriteFile = "Dosya yazılamadı: {}";
inline constexpr std::string_view kAtomicSaveFailed = "Atomik kayıt başarısız: {}";
inline constexpr std::string_view kNotAFolder = "Hedef yol geçerli bir klasör değil.";
inline constexpr std::string_view kRootNotTransferable = "Güvenlik kalkanı: Birim kökü taşınamaz veya kopyalanamaz.";
inline constexpr std::string_view kBadSourcePath = "Geçersiz kaynak yolu: {}";
inline constexpr std::string_view kIntoItself = "Bir klasör kendi içine taşınamaz veya kopyalanamaz.";
inline constexpr std::string_view kBadSourceName = "Geçersiz kaynak adı: {}";
inline constexpr std::string_view kImportIntoItself = "Bir klasör kendi içine kopyalanamaz.";

// Refusals of this system's own, where the plain operation would be unsafe.
// A destructive operation names the entry exactly as listed: a path that only
// matched after trimming blanks or reading "\" as "/" is refused.
inline constexpr std::string_view kPathNotExact = "Yol listelendiği biçimde verilmeli: '{}'";
// A move whose copy left something behind keeps its source.
inline constexpr std::string_view kMoveIncomplete = "Taşıma tamamlanamadı, kaynak yerinde bırakıldı: {}";
// An export into the folder it exports.
inline constexpr std::string_view kExportIntoItself = "Bir klasör kendi içine dışa aktarılamaz.";
// Every numbered copy name is taken, the last resort too.
inline constexpr std::string_view kNoCopyName = "'{}' için boş bir kopya adı kalmadı.";
// An export's folder name (the volume's label) that is not one plain name.
inline constexpr std::string_view kBadExportName = "Geçersiz dışa aktarma adı: '{}'";

}  // namespace mounted_text

}  // namespace vandrel::app
