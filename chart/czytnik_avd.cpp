/*
 * Turns the bytes of a file into records. czytajAvd reads chunks and feeds them to dodaj, which
 * finds the line ends and gives each complete line to linia; linia parses it, counts it and calls
 * the callback on the calling thread. A line split between chunks waits in reszta_, and zaDluga_
 * carries the state of an over-long line across chunks in the same way. zakoncz has to follow the
 * last chunk, or a line without its line end stays uncounted.
 */
#include "chart/czytnik_avd.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace qd72 {

TCzytnikAvd::TCzytnikAvd(std::function<void(const WidokRekordu&)> naRekord) : naRekord_(std::move(naRekord)) {}

void TCzytnikAvd::linia(std::string_view l, bool konczySie) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    // A label without its value is accepted once the line end has arrived, since nothing more can
    // follow on that line. Without the line end the value may still have been on its way.
    if (czytajRekord(l, w_) && (konczySie || !w_.niepelnaPara)) {
        ++st_.rekordy;
        naRekord_(w_);
    } else {
        ++st_.pominiete;
        if (!konczySie) st_.urwana = true;
    }
}

void TCzytnikAvd::dodaj(std::string_view bajty) {
    while (!bajty.empty()) {
        const void* lf = std::memchr(bajty.data(), '\n', bajty.size());
        const std::size_t dlugosc =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - bajty.data()) : bajty.size();
        const std::string_view kawalek = bajty.substr(0, dlugosc);
        // Checked before anything is appended, so reszta_ never grows past the limit: with 65,000
        // bytes held, a piece of 600 makes 65,600, over 65,536, and the held part is dropped at
        // once.
        if (!zaDluga_ && reszta_.size() + dlugosc > maxDlugoscLiniiAvd) {
            zaDluga_ = true;
            reszta_.clear();
        }
        if (!lf) {
            if (!zaDluga_) reszta_.append(kawalek);
            return;
        }
        bajty.remove_prefix(dlugosc + 1);
        if (zaDluga_) {
            // A skipped line is counted once, here at its LF, however many chunks it spanned.
            zaDluga_ = false;
            ++st_.pominiete;
        } else if (reszta_.empty()) {
            linia(kawalek, true);  // the whole line lies in this chunk: no copy
        } else {
            reszta_.append(kawalek);
            linia(reszta_, true);
            // Cleared only after linia returns, because linia works on a view of this buffer.
            reszta_.clear();
        }
    }
}

void TCzytnikAvd::zakoncz() {
    if (zaDluga_) {
        zaDluga_ = false;
        ++st_.pominiete;
        st_.urwana = true;
    } else if (!reszta_.empty()) {
        linia(reszta_, false);
        reszta_.clear();
    }
}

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
    TCzytnikAvd czytnik(naRekord);
    qint64 przeczytane = 0;
    for (;;) {
        // A cancel is noticed between chunks and still returns true, with anulowano set. zakoncz
        // is not called then, so a line cut by the chunk border is not taken for a torn one.
        if (postep && postep->anuluj.load(std::memory_order_relaxed)) {
            st = czytnik.statystyka();
            st.anulowano = true;
            return true;
        }
        const qint64 n = plik.read(bufor.data(), static_cast<qint64>(bufor.size()));
        if (n < 0) {
            st = czytnik.statystyka();
            if (blad) *blad = plik.errorString();
            return false;
        }
        if (n == 0) break;
        przeczytane += n;
        czytnik.dodaj(std::string_view(bufor.data(), static_cast<std::size_t>(n)));
        // Dividing by the larger of the two sizes keeps the result within doPromili if the file
        // grows while it is read. With 1 MiB read of 4 MiB and a range of 0 to 1000, it stores
        // 250.
        if (postep && rozmiar > 0)
            postep->promile.store(
                odPromili + static_cast<int>(przeczytane * (doPromili - odPromili) / std::max(rozmiar, przeczytane)),
                std::memory_order_relaxed);
    }
    czytnik.zakoncz();
    st = czytnik.statystyka();
    if (postep) postep->promile.store(doPromili, std::memory_order_relaxed);
    return true;
}

}  // namespace qd72
