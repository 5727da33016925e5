#include "chart/czytnik_avd.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace qd72 {

bool czytajAvd(const QString& sciezka, const std::function<void(const WidokRekordu&)>& naRekord,
               StatystykaAvd& st, Postep* postep, QString* blad, int odPromili, int doPromili) {
    QFile plik(sciezka);
    if (!plik.open(QIODevice::ReadOnly)) {
        if (blad) *blad = plik.errorString();
        return false;
    }
    const qint64 rozmiar = plik.size();
    constexpr std::size_t porcja = 1 << 20;
    std::vector<char> bufor(porcja);
    std::string reszta;          // the start of a line that continues in the next chunk
    bool zaDluga = false;        // the current line went past the limit: skip to its end
    WidokRekordu w;
    qint64 przeczytane = 0;

    auto linia = [&](std::string_view l, bool konczySie) {
        if (zaDluga) {
            zaDluga = false;
            ++st.pominiete;
            if (!konczySie) st.urwana = true;
            return;
        }
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (czytajRekord(l, w) && (konczySie || !w.niepelnaPara)) {
            ++st.rekordy;
            naRekord(w);
        } else {
            ++st.pominiete;
            if (!konczySie) st.urwana = true;
        }
    };

    for (;;) {
        if (postep && postep->anuluj.load(std::memory_order_relaxed)) {
            st.anulowano = true;
            return true;
        }
        const qint64 n = plik.read(bufor.data(), static_cast<qint64>(bufor.size()));
        if (n < 0) {
            if (blad) *blad = plik.errorString();
            return false;
        }
        if (n == 0) break;
        przeczytane += n;
        const char* p = bufor.data();
        const char* koniec = p + n;
        while (p < koniec) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(koniec - p)));
            const char* kres = lf ? lf : koniec;
            const std::size_t dlugosc = static_cast<std::size_t>(kres - p);
            if (zaDluga || reszta.size() + dlugosc > maxDlugoscLiniiAvd) {
                zaDluga = true;
                reszta.clear();
            } else if (!lf || !reszta.empty()) {
                reszta.append(p, dlugosc);
            }
            if (!lf) break;
            if (!zaDluga && reszta.empty()) {
                linia(std::string_view(p, dlugosc), true);
            } else {
                linia(reszta, true);
                reszta.clear();
            }
            p = lf + 1;
        }
        if (postep && rozmiar > 0)
            postep->promile.store(
                odPromili + static_cast<int>(przeczytane * (doPromili - odPromili) / std::max(rozmiar, przeczytane)),
                std::memory_order_relaxed);
    }
    if (zaDluga || !reszta.empty()) linia(reszta, false);
    if (postep) postep->promile.store(doPromili, std::memory_order_relaxed);
    return true;
}

}  // namespace qd72
