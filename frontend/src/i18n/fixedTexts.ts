import type { Language } from "./languages";

// The fixed Turkish texts that reach the page as they are: the back end's error texts and disk hint,
// and the store's own notices and busy texts of file actions. Callers and stored expectations rely
// on the Turkish literals, so they are left alone where they are made and given in the interface's
// language only where they are shown. "{}" stands for a value, carried over unchanged.
interface FixedText {
  tr: string;
  en: string;
}

export const kFixedTexts: readonly FixedText[] = [
  // Back end: names, paths and writes.
  { tr: "'{}' adında bir öğe zaten var.", en: "An item named '{}' already exists." },
  { tr: "'{}' zaten mevcut.", en: "'{}' already exists." },
  { tr: "Atomik kayıt başarısız: {}", en: "Atomic save failed: {}" },
  { tr: "Bir klasör kendi içine kopyalanamaz.", en: "A folder cannot be copied into itself." },
  { tr: "Bir klasör kendi içine taşınamaz veya kopyalanamaz.", en: "A folder cannot be moved or copied into itself." },
  { tr: "Birim kökü taşınamaz veya kopyalanamaz.", en: "The volume root cannot be moved or copied." },
  { tr: "Birim kökü yeniden adlandırılamaz.", en: "The volume root cannot be renamed." },
  { tr: "Dosya içeriği güvenli taslak katmanına kopyalanamadı.", en: "The file's content could not be copied into the safe overlay." },
  { tr: "Dosya silinemedi: {}", en: "Could not delete the file: {}" },
  { tr: "Dosya yazılamadı: {}", en: "Could not write the file: {}" },
  { tr: "Geçersiz dosya/klasör adı: '{}'", en: "Invalid file or folder name: '{}'" },
  { tr: "Geçersiz kaynak adı: {}", en: "Invalid source name: {}" },
  { tr: "Geçersiz kaynak yolu: {}", en: "Invalid source path: {}" },
  { tr: "Geçersiz yol: {}", en: "Invalid path: {}" },
  { tr: "Güvenlik kalkanı: Birim kökü silinemez.", en: "Safety shield: the volume root cannot be deleted." },
  { tr: "Güvenlik kalkanı: Birim kökü taşınamaz veya kopyalanamaz.", en: "Safety shield: the volume root cannot be moved or copied." },
  { tr: "Güvenlik kalkanı: Hedef yol bağlı APFS birimi dışına taşıyor.", en: "Safety shield: the target path leads outside the mounted APFS volume." },
  { tr: "Güvenlik kalkanı: Sembolik bağ APFS birimi dışına yönleniyor.", en: "Safety shield: the symbolic link points outside the APFS volume." },
  {
    tr: "Ham APFS disk imajlarındaki dosyaları işletim sisteminde açmak için önce Dışa Aktar veya Sanal Sürücü (WebDAV) kullanın.",
    en: "To open files of a raw APFS disk image in the operating system, use Export or the Virtual Drive (WebDAV) first.",
  },
  { tr: "Hedef yol geçerli bir klasör değil.", en: "The destination is not a valid folder." },
  { tr: "Klasör oluşturulamadı: {}", en: "Could not create the folder: {}" },
  { tr: "Klasör silinemedi: {}", en: "Could not delete the folder: {}" },
  { tr: "Kök dizin dosya olarak yazılamaz.", en: "The root folder cannot be written as a file." },
  { tr: "Sistem açma komutu başarısız oldu.", en: "The system's open command failed." },
  { tr: "Sistemde açılamadı: {}", en: "Could not open in the system: {}" },
  { tr: "Yeniden adlandırılamadı: {}", en: "Could not rename: {}" },
  { tr: "Öğe disk üzerinde bulunamadı.", en: "The item was not found on the disk." },
  { tr: "Üst klasör bulunamadı.", en: "The parent folder was not found." },
  // Back end: the disk list's hint.
  {
    tr: "Bağlı APFS diskleri doğrudan açılır; bağlanmamış ham /dev/rdisk* okuma için yalnızca disk imajı (.img/.dmg/.sparsebundle) veya yönetici izni (sudo) gerekir.",
    en: "Mounted APFS disks open directly; reading an unmounted raw /dev/rdisk* needs only a disk image (.img/.dmg/.sparsebundle) or administrator rights (sudo).",
  },
  // The store's notice of an open that passed over damaged checkpoints.
  {
    tr: "Daha yeni bir denetim noktası hasarlı; {} numaralı işlem açıldı: {}",
    en: "A newer checkpoint is damaged; transaction {} was opened: {}",
  },
  // The store's file actions: busy texts and notices.
  { tr: "{} öğe işleniyor...", en: "Processing {} item(s)..." },
  { tr: "{} öğe taşındı → {}", en: "{} item(s) moved → {}" },
  { tr: "{} öğe kopyalandı → {}", en: "{} item(s) copied → {}" },
  { tr: "{} öğe çoğaltıldı", en: "{} item(s) duplicated" },
  { tr: "{} öğe dışa aktarılıyor...", en: "Exporting {} item(s)..." },
  { tr: "{} dosya → {}", en: "{} file(s) → {}" },
  { tr: "Klasör oluşturuldu: {}", en: "Folder created: {}" },
  { tr: "Taslak (Overlay) klasör: {}", en: "Folder staged in the overlay: {}" },
  { tr: "Bu adla bir öğe zaten var: {}", en: "An item with this name already exists: {}" },
  { tr: "Dosya oluşturuldu: {}", en: "File created: {}" },
  { tr: "{} öğe kopyalanıyor...", en: "Copying {} item(s)..." },
  { tr: "{} öğe diske eklendi ({})", en: "{} item(s) added to the disk ({})" },
  { tr: "{} öğe Güvenli Taslak Katmanına (Overlay) eklendi", en: "{} item(s) added to the Safe Overlay" },
  { tr: "Kaydedildi: {}", en: "Saved: {}" },
  { tr: "Taslak (Overlay) kaydedildi: {}", en: "Saved in the overlay: {}" },
  { tr: "Ad değiştirildi → {}", en: "Renamed → {}" },
  { tr: "Silindi: {}", en: "Deleted: {}" },
  { tr: "Taslak görünümünden kaldırıldı: {}", en: "Removed from the overlay view: {}" },
  { tr: "{} öğe siliniyor...", en: "Deleting {} item(s)..." },
  { tr: "{} öğe silindi", en: "{} item(s) deleted" },
  { tr: "{} öğe taslaktan kaldırıldı", en: "{} item(s) removed from the overlay" },
  { tr: "{} taslak değişiklik → {} konumuna uygulandı", en: "{} staged change(s) applied → {}" },
  { tr: "Taslak (Overlay) değişiklikleri temizlendi", en: "Overlay changes discarded" },
];

// A bad search pattern is the user's mistake in the search, whatever error kind the back end filed
// it under; it reads so in both languages, with the engine's own description.
const kBadPattern = /^(?:Invalid APFS structure: )?Invalid regex: ([\s\S]*)$/;
const kBadPatternText: Record<Language, string> = {
  en: "The search pattern is not a valid regular expression: {}",
  tr: "Arama deseni geçerli bir düzenli ifade değil: {}",
};

function escaped(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// Each Turkish text as a whole-text pattern, its values caught lazily so that a value holding
// spaces or arrows still fills its own place.
const kMatchers = kFixedTexts.map((text) => ({
  pattern: new RegExp(`^${text.tr.split("{}").map(escaped).join("([\\s\\S]*?)")}$`),
  en: text.en,
}));

function fill(template: string, values: readonly string[]): string {
  let next = 0;
  return template.replace(/\{\}/g, () => values[next++] ?? "");
}

// The text as the interface shows it: a fixed Turkish text in English for the English interface
// (Turkish texts stay exactly as made), a bad search pattern as a search mistake; anything else as is.
export function shownText(text: string, language: Language): string {
  const bad = kBadPattern.exec(text);
  if (bad) return fill(kBadPatternText[language], [bad[1]]);
  if (language === "tr") return text;
  for (const matcher of kMatchers) {
    const found = matcher.pattern.exec(text);
    if (found) return fill(matcher.en, found.slice(1));
  }
  return text;
}
