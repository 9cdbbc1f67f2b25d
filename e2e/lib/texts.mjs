// Checks of what the page's texts are: that the fixed Turkish texts never show in the English
// interface, and that a notice is readable (the topmost element at its own centre).
import assert from "node:assert/strict";

// The fixed Turkish texts that reach the page from the back end and from the store's file actions;
// "{}" stands for a value.
export const kFixedTurkish = [
  "'{}' adında bir öğe zaten var.",
  "'{}' zaten mevcut.",
  "Atomik kayıt başarısız: {}",
  "Bağlı APFS diskleri doğrudan açılır; bağlanmamış ham /dev/rdisk* okuma için yalnızca disk imajı (.img/.dmg/.sparsebundle) veya yönetici izni (sudo) gerekir.",
  "Bir klasör kendi içine kopyalanamaz.",
  "Bir klasör kendi içine taşınamaz veya kopyalanamaz.",
  "Birim kökü taşınamaz veya kopyalanamaz.",
  "Birim kökü yeniden adlandırılamaz.",
  "Dosya içeriği güvenli taslak katmanına kopyalanamadı.",
  "Dosya silinemedi: {}",
  "Dosya yazılamadı: {}",
  "Geçersiz dosya/klasör adı: '{}'",
  "Geçersiz kaynak adı: {}",
  "Geçersiz kaynak yolu: {}",
  "Geçersiz yol: {}",
  "Güvenlik kalkanı: Birim kökü silinemez.",
  "Güvenlik kalkanı: Hedef yol bağlı APFS birimi dışına taşıyor.",
  "Güvenlik kalkanı: Sembolik bağ APFS birimi dışına yönleniyor.",
  "Ham APFS disk imajlarındaki dosyaları işletim sisteminde açmak için önce Dışa Aktar veya Sanal Sürücü (WebDAV) kullanın.",
  "Hedef yol geçerli bir klasör değil.",
  "Klasör oluşturulamadı: {}",
  "Klasör silinemedi: {}",
  "Kök dizin dosya olarak yazılamaz.",
  "Sistem açma komutu başarısız oldu.",
  "Sistemde açılamadı: {}",
  "Yeniden adlandırılamadı: {}",
  "Öğe disk üzerinde bulunamadı.",
  "Üst klasör bulunamadı.",
  "{} öğe işleniyor...",
  "{} öğe taşındı → {}",
  "{} öğe kopyalandı → {}",
  "{} öğe çoğaltıldı",
  "{} öğe dışa aktarılıyor...",
  "{} dosya → {}",
  "Klasör oluşturuldu: {}",
  "Taslak (Overlay) klasör: {}",
  "Dosya oluşturuldu: {}",
  "{} öğe kopyalanıyor...",
  "{} öğe diske eklendi ({})",
  "{} öğe Güvenli Taslak Katmanına (Overlay) eklendi",
  "Kaydedildi: {}",
  "Taslak (Overlay) kaydedildi: {}",
  "Ad değiştirildi → {}",
  "Silindi: {}",
  "Taslak görünümünden kaldırıldı: {}",
  "{} öğe siliniyor...",
  "{} öğe silindi",
  "{} öğe taslaktan kaldırıldı",
  "{} taslak değişiklik → {} konumuna uygulandı",
  "Taslak (Overlay) değişiklikleri temizlendi",
];

// The fixed parts of the texts, long enough not to be met by chance.
const kFragments = kFixedTurkish.flatMap((text) => text.split("{}").map((part) => part.trim())).filter((part) => part.length >= 6);

// From now on the page keeps every text that it shows while its language is English: the texts
// of added nodes, changed texts and accessible labels.
export async function watchTexts(app) {
  await app.run(`
    if (window.__vdSeen) return;
    window.__vdSeen = [];
    const keep = (text) => {
      if (text && document.documentElement.lang === 'en' && window.__vdSeen.length < 20000) window.__vdSeen.push(text);
    };
    keep(document.body.innerText);
    new MutationObserver((records) => {
      for (const record of records) {
        if (record.type === 'characterData') keep(record.target.data);
        else if (record.type === 'attributes') keep(record.target.getAttribute(record.attributeName));
        else for (const node of record.addedNodes) keep(node.textContent);
      }
    }).observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['aria-label', 'title'] });`);
}

// The fixed Turkish texts met while the page was in English.
export async function turkishSeen(app) {
  const seen = await app.run("return (window.__vdSeen || []).join('\\n') + '\\n' + (document.documentElement.lang === 'en' ? document.body.innerText : '')");
  return kFragments.filter((fragment) => seen.includes(fragment));
}

export async function assertNoTurkish(app, where) {
  assert.deepEqual(await turkishSeen(app), [], `fixed Turkish texts shown in the English interface (${where})`);
}

// The notice with the given class (or, with none, the last one) is the element drawn on top at its
// own centre, so a person can read it, also over an open dialog and its backdrop.
export async function noticeOnTop(app, kind = "error") {
  const found = await app.run(
    `const all = [...document.querySelectorAll('.vd-toast.' + arguments[0])];
     const notice = all[all.length - 1];
     if (!notice) return 'no notice';
     const box = notice.getBoundingClientRect();
     const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
     return top && (top === notice || notice.contains(top)) ? true : 'covered by ' + (top ? top.tagName + '.' + top.className : 'nothing');`,
    kind,
  );
  assert.equal(found, true, `the ${kind} notice is on top`);
}
