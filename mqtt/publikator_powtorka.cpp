// A hub asks a recorder for records again: every record carries its seq, and a hub that
// finds a seq missing (the broker handed it over, the hub died before storing it) asks for
// the range on PREFIX/recorder/<client>/replay. The recorder keeps what the broker
// acknowledged for --keep-sent days and publishes the range again, at QoS 1, on
// PREFIX/recorder/<client>/replay/<hub>, a topic only the asking hub reads.
#include "mqtt/publikator_wnetrze.h"

#include <mqtt_protocol.h>

#include <charconv>

namespace qd72 {

using namespace publikacja;

namespace {

constexpr std::size_t najwiecejProsb = 16;        // hubs waiting for an answer
constexpr std::uint64_t najwiecejWProsbie = 100000;  // seqs one request may ask for
constexpr std::size_t oknoPowtorki = 100;         // answers in flight
constexpr std::size_t najdluzszaProsba = 1024;

// The request: a flat object of two numbers and a hub's name of [A-Za-z0-9_.-].
bool czytajProsbe(std::string_view t, std::uint64_t& od, std::uint64_t& do_, std::string& hub) {
    if (t.size() > najdluzszaProsba) return false;
    auto odstep = [&](std::size_t& i) {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n')) ++i;
    };
    std::size_t i = 0;
    odstep(i);
    if (i >= t.size() || t[i++] != '{') return false;
    bool jestOd = false, jestDo = false, jestHub = false;
    for (;;) {
        odstep(i);
        if (i >= t.size() || t[i] != '"') return false;
        const std::size_t k = t.find('"', i + 1);
        if (k == std::string_view::npos) return false;
        const std::string_view klucz = t.substr(i + 1, k - i - 1);
        i = k + 1;
        odstep(i);
        if (i >= t.size() || t[i++] != ':') return false;
        odstep(i);
        if (klucz == "hub") {
            if (i >= t.size() || t[i] != '"') return false;
            const std::size_t e = t.find('"', i + 1);
            if (e == std::string_view::npos) return false;
            hub.assign(t.substr(i + 1, e - i - 1));
            i = e + 1;
            jestHub = true;
        } else if (klucz == "from" || klucz == "to") {
            std::uint64_t& v = klucz == "from" ? od : do_;
            const auto r = std::from_chars(t.data() + i, t.data() + t.size(), v);
            if (r.ec != std::errc()) return false;
            i = static_cast<std::size_t>(r.ptr - t.data());
            (klucz == "from" ? jestOd : jestDo) = true;
        } else {
            return false;
        }
        odstep(i);
        if (i < t.size() && t[i] == ',') {
            ++i;
            continue;
        }
        if (i >= t.size() || t[i++] != '}') return false;
        odstep(i);
        break;
    }
    if (i != t.size() || !jestOd || !jestDo || !jestHub || od < 1 || do_ < od || hub.empty() || hub.size() > 64)
        return false;
    for (const char c : hub)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

}  // namespace

void TPublikatorMqtt::Wnetrze::przyjmijProsbe(std::string_view tresc) {
    Prosba p;
    if (!czytajProsbe(tresc, p.od, p.do_, p.hub)) {
        ++odrzuconeProsby;
        if (!odrzuconeProsbyZgloszone)
            zglos("MQTT: prośba o powtórkę rekordów niezrozumiała, pominięta (dalsze liczone w ciszy)");
        odrzuconeProsbyZgloszone = true;
        return;
    }
    p.do_ = std::min(p.do_, p.od + najwiecejWProsbie - 1);
    for (Prosba& q : prosby)
        if (q.hub == p.hub) {
            q = p;
            return;
        }
    if (prosby.size() >= najwiecejProsb) {
        ++odrzuconeProsby;
        return;
    }
    prosby.push_back(std::move(p));
}

bool TPublikatorMqtt::Wnetrze::potwierdzonaPowtorka(int mid) {
    const auto it = std::find(midyPowtorki.begin(), midyPowtorki.end(), mid);
    if (it == midyPowtorki.end()) return false;
    midyPowtorki.erase(it);
    return true;
}

void TPublikatorMqtt::Wnetrze::przerwijPowtorke() {
    // The hub asks again when no answer comes: nothing of it is kept over a broken connection.
    powtarzana.reset();
    midyPowtorki.clear();
}

void TPublikatorMqtt::Wnetrze::podawajPowtorke() {
    auto wyslij = [&](const std::string& j, bool rekord) {
        int mid = 0;
        const int rc = mosquitto_publish_v5(mosq, &mid, tematOdpowiedzi.c_str(), static_cast<int>(j.size()), j.data(), 1,
                                            false, rekord && wersja5 ? wlasnosciRekordu : nullptr);
        if (rc == MOSQ_ERR_SUCCESS) midyPowtorki.push_back(mid);
        return rc == MOSQ_ERR_SUCCESS;
    };
    // Seqs not on disk: given up earlier (or never queued); those still in memory come anyway.
    auto luka = [&](std::uint64_t od, std::uint64_t do_) {
        if (!pamiec.empty()) do_ = std::min(do_, pamiec.front().seq - 1);
        return od > do_ || wyslij(jsonLuki(od, do_, "not_kept"), false);
    };
    while (midyPowtorki.size() < oknoPowtorki) {
        if (!powtarzana) {
            if (prosby.empty()) return;
            powtarzana = std::move(prosby.front());
            prosby.pop_front();
            tematOdpowiedzi = tematProsb + "/" + powtarzana->hub;
            oczekiwanyWPowtorce = powtarzana->od;
            ostatniWPowtorce = std::min(powtarzana->do_, nastepnySeq - 1);
            kolejka.zacznijOdczyt(odczytPowtorki, powtarzana->od, ostatniWPowtorce);
        }
        TKolejkaMqtt::Wpis w;
        if (oczekiwanyWPowtorce <= ostatniWPowtorce && kolejka.otwarta() && kolejka.czytajOdczyt(odczytPowtorki, w)) {
            if (w.seq < oczekiwanyWPowtorce) continue;
            if (!luka(oczekiwanyWPowtorce, w.seq - 1) || !wyslij(w.json, true)) return przerwijPowtorke();
            oczekiwanyWPowtorce = w.seq + 1;
            continue;
        }
        if (!luka(oczekiwanyWPowtorce, ostatniWPowtorce)) return przerwijPowtorke();
        const std::string koniecJ = "{\"done\": {\"from\": " + std::to_string(powtarzana->od) + ", \"to\": " +
                                    std::to_string(powtarzana->do_) + "}, \"last\": " + std::to_string(nastepnySeq - 1) + "}";
        if (!wyslij(koniecJ, false)) return przerwijPowtorke();
        powtarzana.reset();
    }
}

}  // namespace qd72
