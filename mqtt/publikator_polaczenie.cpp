// The publisher and its broker: connecting, sending the queue in order, acknowledgements,
// records the broker refuses, the retained state of systems and of the recorder.
#include "mqtt/publikator_wnetrze.h"

#include <mqtt_protocol.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include "files/kodowanie.h"
#include "files/plik.h"

namespace qd72 {

using namespace publikacja;

// Runs the publisher's side of one broker connection. polacz probes the host and creates the
// client; the library's callbacks then update the shared state through ja(obj). podawaj takes
// records from the disk queue or from memory, publishes them at QoS 1 and notes each as a lot in
// wLocie; naPotwierdzenie marks lots, and przesunPotwierdzenia moves the mark potwierdzony forward
// in order. When the connection ends, zerwane drops the client and rewinds sending to that mark,
// so a record may be published twice. Status, alarm and gap messages travel beside the records on
// the same connection.
void TPublikatorMqtt::Wnetrze::naPolaczenie(mosquitto*, void* obj, int rc, int, const mosquitto_property* wlasnosci) {
    Wnetrze& w = ja(obj);
    // Set for a refusal too: zerwane switches between MQTT 5 and 3.1.1 when no answer came at all,
    // so the version chosen below is kept.
    w.potwierdzonoPolaczenie = true;
    if (rc != 0) {
        if (w.wersja5 && (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION)) {
            // A broker of MQTT 3.1.1: asked again in its own version at once.
            w.wersja5 = false;
            w.zglos("MQTT: " + w.adres + " nie obsługuje MQTT 5; połączenie w MQTT 3.1.1");
            w.proby = 0;
            w.odmowa = true;
            return;
        }
        w.bladPolaczenia(std::string("broker odmówił połączenia: ") +
                         (w.wersja5 ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc)));
        w.odmowa = true;
        return;
    }
    // In MQTT 5 a missing Receive Maximum means 65535, so the default stands when the property is
    // absent or the connection is 3.1.1.
    std::uint16_t odbior = 65535;
    if (w.wersja5 && wlasnosci != nullptr)
        mosquitto_property_read_int16(wlasnosci, MQTT_PROP_RECEIVE_MAXIMUM, &odbior, false);
    w.oknoBrokera = odbior > 0 ? odbior : 65535;
    w.polaczony = true;
    w.czasPolaczenia = Zegar::now();
    w.proby = 0;
    w.ostatniBlad.clear();
    w.zglos("MQTT: połączono z " + w.adres + " (klient " + w.klient + ")");
    // Retained, and on the same topic as the will set in nowyKlient, so it replaces an "offline"
    // left by an earlier connection.
    mosquitto_publish_v5(w.mosq, nullptr, w.tematStanu.c_str(), 6, "online", 1, true, nullptr);
    mosquitto_subscribe_v5(w.mosq, nullptr, w.tematProsb.c_str(), 1, 0, nullptr);
    // The list outlives a connection. Without freeing it first, each reconnect would append
    // another "recorder" pair.
    mosquitto_property_free_all(&w.wlasnosciRekordu);
    if (w.wersja5)
        mosquitto_property_add_string_pair(&w.wlasnosciRekordu, MQTT_PROP_USER_PROPERTY, "recorder", w.klient.c_str());
    for (auto& s : w.statusy) s.second.nowy = true;  // a restarted broker may have lost them
    w.wyslijKomunikaty();
    for (auto& a : w.alarmy) a.second.nowy = true;
    w.wyslijAlarmy();
    for (Luka& l : w.doOgloszenia) l.mid = 0;
    w.wyslijLuki();
    // The retained status of the earlier id arrives as a message after subscribing; naWiadomosc
    // settles it once, and later connections skip this.
    if (!w.kolejka.poprzedniKlient().empty() && !w.staryKlientZalatwiony) {
        const std::string t = w.opcje.prefiks + "/recorder/" + w.kolejka.poprzedniKlient() + "/status";
        mosquitto_subscribe_v5(w.mosq, nullptr, t.c_str(), 1, 0, nullptr);
    }
}

// Leaves a mark and no more, since the library is still using the client object during its
// callback; destroying it is left to zerwane.
void TPublikatorMqtt::Wnetrze::naRozlaczenie(mosquitto*, void* obj, int rc, const mosquitto_property*) {
    Wnetrze& w = ja(obj);
    if (w.przerwane) return;  // the broker's reason comes first, the closed socket after it
    w.przerwane = true;
    w.rcRozlaczenia = rc;
}

void TPublikatorMqtt::Wnetrze::naPotwierdzenie(mosquitto*, void* obj, int mid, int powodKod,
                                               const mosquitto_property*) {
    Wnetrze& w = ja(obj);
    // indeksMid gives the lot's running number, counted from 1, so no search is needed.
    // wLocie.front() has number lotyZdjete + 1: with 40 lots taken off, number 43 is at index 43 -
    // 1 - 40 = 2.
    const std::uint64_t nr = mid >= 0 && mid < 65536 ? w.indeksMid[static_cast<std::size_t>(mid)] : 0;
    if (nr > w.lotyZdjete && nr - 1 - w.lotyZdjete < w.wLocie.size()) {
        Lot& l = w.wLocie[static_cast<std::size_t>(nr - 1 - w.lotyZdjete)];
        // Mids are reused, so the lot must still carry this one and be unacknowledged.
        if (!l.ack && l.mid == mid) {
            l.ack = true;
            // One acknowledgement shows that records get through again, so okno() goes back from
            // one record to the full window.
            w.ostroznie = false;
            if (l.seq == w.podejrzany) w.razyPodejrzany = 0;
            // Reason codes from 0x80 up are failures in MQTT 5. The lot is already marked ack, so
            // a refused record does not hold up those behind it. This comes before
            // przesunPotwierdzenia, which may remove the lot l refers to.
            if (powodKod >= 0x80) w.odrzuc(l.seq, l.system, l.json, mosquitto_reason_string(powodKod));
            w.przesunPotwierdzenia();
            return;
        }
    }
    if (w.potwierdzonaPowtorka(mid)) return;
    for (auto it = w.doOgloszenia.begin(); it != w.doOgloszenia.end(); ++it) {
        if (it->mid == mid) {
            w.doOgloszenia.erase(it);
            w.lukiZmienione = true;
            return;
        }
    }
}

void TPublikatorMqtt::Wnetrze::naWiadomosc(mosquitto*, void* obj, const mosquitto_message* m,
                                           const mosquitto_property*) {
    Wnetrze& w = ja(obj);
    if (w.tematProsb == m->topic) {
        w.przyjmijProsbe(std::string_view(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)));
        return;
    }
    const std::string stary = w.opcje.prefiks + "/recorder/" + w.kolejka.poprzedniKlient() + "/";
    if (w.kolejka.poprzedniKlient().empty() || w.staryKlientZalatwiony || m->topic != stary + "status") return;
    w.staryKlientZalatwiony = true;
    mosquitto_unsubscribe_v5(w.mosq, nullptr, m->topic, nullptr);
    const std::string_view tresc(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
    // Without the retain flag it is a live publication, and "online" means a recorder holds that
    // id now; in both cases its topics are left alone.
    if (!m->retain || tresc == "online") return;
    // An empty retained payload makes the broker delete what it kept on the topic.
    mosquitto_publish_v5(w.mosq, nullptr, (stary + "status").c_str(), 0, nullptr, 1, true, nullptr);
    mosquitto_publish_v5(w.mosq, nullptr, (stary + "messages").c_str(), 0, nullptr, 1, true, nullptr);
    w.zglos("MQTT: usunięto zachowany stan poprzedniego identyfikatora klienta " + w.kolejka.poprzedniKlient());
}

void TPublikatorMqtt::Wnetrze::naLog(mosquitto*, void* obj, int poziom, const char* tekst) {
    if ((poziom & MOSQ_LOG_ERR) != 0 && tekst != nullptr) ja(obj).ostatniLog = tekst;
}

void TPublikatorMqtt::Wnetrze::odrzuc(std::uint64_t seq, const std::string& system, const std::string& jsonRek,
                                      const std::string& dlaczego) {
    const std::string plik = folder + "/" + std::string(plikOdrzuconych);
    // An error in b means the write failed; the record is given up either way.
    const auto b = dopiszLinie(plik, jsonRek);
    zglos("MQTT: rekord seq " + std::to_string(seq) + " (" + system + ") odrzucony przez broker: " + dlaczego +
          (b ? "; nie zapisano go w " + std::string(plikOdrzuconych) + ": " + b->opis()
             : "; zapisano go w " + std::string(plikOdrzuconych)));
    // The line above says it; the gap goes to the status topic without another line.
    doOgloszenia.push_back({seq, seq, "rejected", 0});
    lukiZmienione = true;
    // From zerwane this runs while polaczony is still true although the connection has ended.
    // zerwane sets the mids back to 0 afterwards, so the gap is announced on the next connection.
    if (polaczony) wyslijLuki();
}

mosquitto* TPublikatorMqtt::Wnetrze::nowyKlient(std::string& blad) {
    // A clean start (true): the broker resumes no session, and what was unacknowledged is sent
    // again from the publisher's own queue.
    mosquitto* m = mosquitto_new(klient.c_str(), true, this);
    if (m == nullptr) {
        blad = std::string("MQTT: ") + std::strerror(errno);
        return nullptr;
    }
    auto zle = [&](int rc, const char* co) {
        if (rc == MOSQ_ERR_SUCCESS) return false;
        blad = std::string("MQTT: ") + co + ": " + powod(rc);
        return true;
    };
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, wersja5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    // The library's limit on unacknowledged messages is set above the record window, leaving room
    // for status and gap messages beside it. With okno 100 and maxSystemow 200 it would be 364.
    mosquitto_int_option(m, MOSQ_OPT_SEND_MAXIMUM, static_cast<int>(std::min<std::size_t>(65535, static_cast<std::size_t>(limity.okno) + limity.maxSystemow + 64)));
    mosquitto_connect_v5_callback_set(m, naPolaczenie);
    mosquitto_disconnect_v5_callback_set(m, naRozlaczenie);
    mosquitto_publish_v5_callback_set(m, naPotwierdzenie);
    mosquitto_message_v5_callback_set(m, naWiadomosc);
    mosquitto_log_callback_set(m, naLog);
    // The chain of conditions stops at the first failing setting, so blad keeps that one's text.
    bool zly = maHaslo && zle(mosquitto_username_pw_set(m, haslo.uzytkownik.c_str(), haslo.haslo.c_str()),
                              "użytkownik z --mqtt-auth");
    if (!zly && opcje.tls) {
        // The broker's certificate is always checked, against --mqtt-ca or the system's CAs.
        const char* ca = opcje.plikCa.empty() ? nullptr : opcje.plikCa.c_str();
        zly = zle(mosquitto_tls_set(m, ca, ca ? nullptr : "/etc/ssl/certs", nullptr, nullptr, nullptr),
                  "--mqtt-ca");
    }
    // The will travels in the CONNECT packet, so it has to be set before connecting.
    zly = zly || zle(mosquitto_will_set(m, tematStanu.c_str(), 7, "offline", 1, true), "--mqtt-topic");
    if (zly) {
        mosquitto_destroy(m);
        return nullptr;
    }
    return m;
}

Zegar::duration TPublikatorMqtt::Wnetrze::opoznienie() {
    // The shift stops at 7, a factor of 128, before the 60 s ceiling applies. Were przejecieMs
    // 1000, the waits would be 1, 2, 4, 8, 16 and 32 s, then 60 s.
    if (krotkie > 0) {
        // Pushed off again and again (another client with our id): each time the wait
        // doubles, so that the two do not push each other off the broker every second.
        return std::min<Zegar::duration>(std::chrono::seconds(60), ms(limity.przejecieMs) * (1 << std::min(krotkie - 1, 7)));
    }
    // Each call counts as a try. The waits run 500, 1000, 2000 and 4000 ms, then 500 << 4 = 8000
    // is cut to 5000. Stopping n at 4 keeps the shift from overflowing.
    const int n = std::min(proby++, 4);
    return ms(std::min(5000, 500 << n));
}

void TPublikatorMqtt::Wnetrze::bladPolaczenia(const std::string& tekst) {
    // A failure repeated with the same text is reported once. naPolaczenie clears ostatniBlad, so
    // the same trouble after a good connection is reported again.
    if (tekst != ostatniBlad) zglos("MQTT: " + adres + ": " + tekst);
    ostatniBlad = tekst;
}

bool TPublikatorMqtt::Wnetrze::osiagalny(std::string& powodBledu) {
    addrinfo wskazowki{};
    wskazowki.ai_family = AF_UNSPEC;
    wskazowki.ai_socktype = SOCK_STREAM;
    addrinfo* adresy = nullptr;
    const int g = ::getaddrinfo(opcje.host.c_str(), std::to_string(opcje.port).c_str(), &wskazowki, &adresy);
    if (g != 0) {
        powodBledu = ::gai_strerror(g);
        return false;
    }
    bool ok = false;
    // The resolved addresses are tried in turn until one accepts. The probe socket is closed
    // again, as the library opens its own.
    for (const addrinfo* a = adresy; a != nullptr && !ok && !koniec; a = a->ai_next) {
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            powodBledu = std::strerror(errno);
            continue;
        }
        int e = ::connect(s, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        // The deadline is fixed before the loop, so wake-ups through budzik do not lengthen the 5
        // s an address gets.
        const auto doKiedy = Zegar::now() + czasLaczenia;
        while (e == EINPROGRESS && !koniec) {
            pollfd p[2] = {{s, POLLOUT, 0}, {budzik[0], POLLIN, 0}};
            if (::poll(p, 2, static_cast<int>(doCzasu(doKiedy, Zegar::now()).count())) == 0) {
                e = ETIMEDOUT;
            } else if ((p[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
                // poll reports success and failure alike as an event; SO_ERROR tells them apart
                // and gives 0 when connected, which ends the loop.
                socklen_t d = sizeof e;
                if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &e, &d) != 0) e = errno;
            } else if ((p[1].revents & POLLIN) != 0) {
                oproznijBudzik();
                przyjmij();  // records keep their pace while the broker's host is silent
            }
        }
        ::close(s);
        ok = e == 0;
        if (!ok) powodBledu = std::strerror(e);
    }
    ::freeaddrinfo(adresy);
    // koniec wins over a host that answered, so no connection is begun during shutdown.
    return ok && !koniec;
}

void TPublikatorMqtt::Wnetrze::oproznijBudzik() {
    char b[64];
    // Several wake-ups collapse into one. Reading until nothing is left needs a non-blocking pipe
    // end, otherwise the last read would wait.
    while (::read(budzik[0], b, sizeof b) > 0) {
    }
}

void TPublikatorMqtt::Wnetrze::polacz() {
    std::string blad;
    if (!osiagalny(blad)) {
        if (!koniec) bladPolaczenia("nie można połączyć: " + blad);
        nastepnaProba = Zegar::now() + opoznienie();
        return;
    }
    mosq = nowyKlient(blad);
    if (mosq == nullptr) {
        bladPolaczenia(blad);
        nastepnaProba = Zegar::now() + opoznienie();
        return;
    }
    // Cleared before the connect call, since the library's callbacks write to these fields and old
    // values would be taken for this attempt's outcome.
    ostatniLog.clear();
    przerwane = false;
    odmowa = false;
    potwierdzonoPolaczenie = false;
    const int rc = mosquitto_connect_bind_v5(mosq, opcje.host.c_str(), opcje.port, keepalive, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        std::string t = "nie można połączyć: " + powod(rc);
        if (!ostatniLog.empty()) t += " (" + ostatniLog + ")";
        // false keeps zerwane silent and the protocol version unchanged; it still frees the
        // client, rewinds and sets the time of the next try.
        zerwane(false);
        bladPolaczenia(t);
    }
}

// The order matters: the reports and the search for a culprit read polaczony and wLocie as the
// connection left them, so both are reset further down.
void TPublikatorMqtt::Wnetrze::zerwane(bool zglaszaj) {
    // MQTT 5 brokers say when another client with our id took the connection over; others
    // only close it, soon after they took it.
    const bool przejete = wersja5 && rcRozlaczenia == MQTT_RC_SESSION_TAKEN_OVER;
    if (zglaszaj) {
        std::string t =
            rcRozlaczenia >= 0x80 && wersja5 ? mosquitto_reason_string(rcRozlaczenia) : powod(rcRozlaczenia);
        if (!ostatniLog.empty()) t += " (" + ostatniLog + ")";
        if (przejete && !krotkieZgloszone) {
            zglos("MQTT: inny klient o identyfikatorze " + klient + " przejął połączenie z " + adres +
                  "; kolejne próby coraz rzadziej");
            krotkieZgloszone = true;
        } else if (polaczony && !przejete) {
            zglos("MQTT: rozłączono z " + adres + ": " + t);
        } else if (!polaczony && !odmowa) {
            bladPolaczenia("nie można połączyć: " + t);  // e.g. the TLS handshake failed
        }
    }
    bool winaRekordu = false;
    // The broker closed the connection on a record it would not take: after a few times
    // that record goes aside.
    if (polaczony && !przejete && !wLocie.empty() && !wLocie.front().ack) {
        winaRekordu = true;
        Lot& l = wLocie.front();
        // The oldest unacknowledged record is the suspect. After the first break okno() allows one
        // record in flight, so further breaks on the same seq point at it alone; another seq
        // starts the count at 1 again.
        if (l.seq == podejrzany) {
            ++razyPodejrzany;
        } else {
            podejrzany = l.seq;
            razyPodejrzany = 1;
        }
        if (razyPodejrzany >= probOdrzucenia) {
            odrzuc(l.seq, l.system, l.json,
                   "połączenie zamknięte " + std::to_string(probOdrzucenia) + " razy po jego wysłaniu");
            // Marked ack, the record lets potwierdzony pass its seq, so the next connection begins
            // after it.
            l.ack = true;
            razyPodejrzany = 0;
            przesunPotwierdzenia();
        }
    }
    // A break blamed on a record does not count here, so one bad record is not taken for a rival
    // client. The count drives the doubling wait in opoznienie.
    if (polaczony && !winaRekordu && (przejete || Zegar::now() - czasPolaczenia < krotkiePolaczenie)) {
        ++krotkie;
        if (krotkie >= 2 && !krotkieZgloszone) {
            zglos("MQTT: " + adres + " zamyka połączenie zaraz po jego nawiązaniu (czy inny klient używa identyfikatora " +
                  klient + "?); kolejne próby coraz rzadziej");
            krotkieZgloszone = true;
        }
    }
    if (!potwierdzonoPolaczenie && wersja5 && limity.mqtt5 && !odmowa && zglaszaj) {
        // Closed before any answer to an MQTT 5 CONNECT: the next try speaks 3.1.1.
        wersja5 = false;
    } else if (!potwierdzonoPolaczenie && !wersja5 && limity.mqtt5 && zglaszaj) {
        // Silence in 3.1.1 leads back to 5, so the versions alternate until the broker answers in
        // one.
        wersja5 = true;
    }
    ostroznie = polaczony || ostroznie;
    polaczony = false;
    przerwane = false;
    if (mosq != nullptr) mosquitto_destroy(mosq);
    mosq = nullptr;
    // A new client hands out mids afresh, so old entries must not point at lots that are gone.
    for (const Lot& l : wLocie)
        if (l.mid > 0 && l.mid < 65536) indeksMid[static_cast<std::size_t>(l.mid)] = 0;
    // Lot numbers keep rising over connections. wLocie.size() equals lotyWyslane - lotyZdjete, and
    // this keeps it true for the emptied queue.
    lotyZdjete = lotyWyslane;
    wLocie.clear();
    przerwijPowtorke();
    for (Luka& l : doOgloszenia) l.mid = 0;
    // The mark is saved before the rewind, so sending resumes just after it. A record held in wpis
    // is dropped, because the rewound queue or pamiec yields it again.
    zapiszPotwierdzone();
    kolejka.przewin(potwierdzony);
    ostatniWyslany = potwierdzony;
    pamiecPoz = 0;
    wpisCzeka = false;
    nastepnaProba = Zegar::now() + opoznienie();
}

void TPublikatorMqtt::Wnetrze::przesunPotwierdzenia() {
    // Acknowledgements may come out of order, but the mark moves over an unbroken run from the
    // front. With 10, 11 and 12 in flight and 11 and 12 acknowledged it stays at 9; when 10
    // follows, it jumps to 12.
    while (!wLocie.empty() && wLocie.front().ack) {
        potwierdzony = std::max(potwierdzony, wLocie.front().seq);
        const int mid = wLocie.front().mid;
        // The mid may already belong to a newer lot, so the entry is cleared when it still names
        // this one.
        if (mid > 0 && mid < 65536 && indeksMid[static_cast<std::size_t>(mid)] == lotyZdjete + 1)
            indeksMid[static_cast<std::size_t>(mid)] = 0;
        wLocie.pop_front();
        ++lotyZdjete;
    }
    while (!pamiec.empty() && pamiec.front().seq <= potwierdzony) {
        // This must mirror how a record is counted on entering pamiec, 64 included, or
        // bajtyPamieci drifts.
        bajtyPamieci -= pamiec.front().json.size() + pamiec.front().system.size() + 64;
        pamiec.pop_front();
        if (pamiecPoz > 0) --pamiecPoz;
    }
}

void TPublikatorMqtt::Wnetrze::zapiszPotwierdzone() {
    if (potwierdzony > kolejka.potwierdzone()) kolejka.potwierdzDo(potwierdzony);
    potwierdzonySeqA = potwierdzony;
}

bool TPublikatorMqtt::Wnetrze::nastepnyWpis() {
    // A record read too early stays in wpis and is checked again here, so it keeps its place. With
    // rezerwacja at 2000, seq 2001 waits until the next block is on disk.
    if (wpisCzeka) {
        if (wpis.seq > rezerwacja) return false;
        wpisCzeka = false;
        return true;
    }
    if (!znajdzWpis()) return false;
    if (wpis.seq > rezerwacja) {
        wpisCzeka = true;
        return false;
    }
    return true;
}

bool TPublikatorMqtt::Wnetrze::znajdzWpis() {
    // Disk comes before memory. Seqs up to ostatniWyslany are passed over, so a record met twice
    // goes out once on a connection.
    while (kolejka.nastepny(wpis))
        if (wpis.seq > ostatniWyslany) return true;
    while (pamiecPoz < pamiec.size()) {
        const TKolejkaMqtt::Wpis& p = pamiec[pamiecPoz++];
        if (p.seq > ostatniWyslany) {
            // Copied, not moved: pamiec must keep the record until it is acknowledged, in case it
            // has to be sent again.
            wpis = p;
            return true;
        }
    }
    return false;
}

std::size_t TPublikatorMqtt::Wnetrze::okno() const {
    if (ostroznie) return 1;
    return static_cast<std::size_t>(std::max(1, std::min(limity.okno, oknoBrokera)));
}

bool TPublikatorMqtt::Wnetrze::podawaj() {
    zapiszPotwierdzone();
    // The library writes each message on its own; corked, the kernel sends them together.
    Korek korek(mosquitto_socket(mosq));
    while (wLocie.size() < okno()) {
        // True also covers a record held back for its reservation: nothing can be sent now.
        if (!nastepnyWpis()) return true;
        temat.assign(opcje.prefiks).append(1, '/').append(wpis.system).append("/record");
        int mid = 0;
        const int rc = mosquitto_publish_v5(mosq, &mid, temat.c_str(), static_cast<int>(wpis.json.size()),
                                            wpis.json.data(), 1, false, wersja5 ? wlasnosciRekordu : nullptr);
        if (rc == MOSQ_ERR_SUCCESS) {
            ++lotyWyslane;
            if (mid > 0 && mid < 65536) indeksMid[static_cast<std::size_t>(mid)] = lotyWyslane;
            wLocie.push_back({wpis.seq, mid, false, wpis.system, std::move(wpis.json)});
            wpis.json.clear();
        } else if (odrzucony(rc)) {
            ++lotyWyslane;
            odrzuc(wpis.seq, wpis.system, wpis.json, powod(rc));
            // A record the library itself refuses enters as an acknowledged lot with mid 0, so
            // potwierdzony passes it in turn, after the lots before it. Its empty json makes
            // zapamietajStatus skip it.
            wLocie.push_back({wpis.seq, 0, true, {}, {}});
            przesunPotwierdzenia();
        } else {
            // The connection is failing: it is rebuilt and this record sent again after it.
            przerwane = true;
            rcRozlaczenia = rc;
            // The record was neither noted in ostatniWyslany nor put in wLocie, so it is read
            // again after zerwane rewinds.
            return false;
        }
        ostatniWyslany = wpis.seq;
        if (wpis.zarejestrowany) zapamietajStatus();
    }
    return false;
}

void TPublikatorMqtt::Wnetrze::zapamietajStatus() {
    auto it = statusy.find(wpis.system);
    if (it == statusy.end()) {
        if (statusy.size() >= limity.maxSystemow) {
            // When the map is full, systems with nothing waiting to be sent make room; their next
            // record adds them back.
            for (auto s = statusy.begin(); s != statusy.end();) s = s->second.nowy ? std::next(s) : statusy.erase(s);
            if (statusy.size() >= limity.maxSystemow) return;
        }
        it = statusy.emplace(wpis.system, StatusSystemu{}).first;
        it->second.system = wpis.system;
    }
    if (wLocie.empty() || wLocie.back().json.empty()) return;
    // Taken from the lot, because podawaj has moved the text out of wpis.
    it->second.json = wLocie.back().json;
    it->second.zalegly = false;  // a record of it came: not overdue
    it->second.nowy = true;
    statusyZmienione = true;
}

void TPublikatorMqtt::Wnetrze::ustawZaleglosc(const std::string& nazwa, bool zalegly) {
    // The key is the name made fit for a topic level, while the entry keeps the UTF-8 name for the
    // JSON.
    const std::string system = poziomTematu(cp1250NaUtf8(nazwa));
    auto it = statusy.find(system);
    if (it == statusy.end()) {
        if (statusy.size() >= limity.maxSystemow) return;
        it = statusy.emplace(system, StatusSystemu{}).first;
        it->second.system = cp1250NaUtf8(nazwa);
    } else if (it->second.zalegly == zalegly) {
        return;
    }
    it->second.zalegly = zalegly;
    it->second.nowy = true;
    // A zero time lifts the once-a-second limit, so the change goes out at the next call.
    it->second.wyslany = {};
    statusyZmienione = true;
}

void TPublikatorMqtt::Wnetrze::wyslijStatusy(Zegar::time_point teraz, bool wszystkie) {
    for (auto& [system, s] : statusy) {
        // A state held back keeps nowy while later records overwrite its json. Records at 0, 300
        // and 600 ms can give the first at once and the third after 1000 ms, without the second.
        if (!s.nowy || (!wszystkie && teraz - s.wyslany < okresStatusu)) continue;
        temat.assign(opcje.prefiks).append(1, '/').append(system).append("/status");
        const std::string j = jsonStanuSystemu(s.json, s.system, s.zalegly);
        mosquitto_publish_v5(mosq, nullptr, temat.c_str(), static_cast<int>(j.size()), j.data(), 1, true, nullptr);
        s.nowy = false;
        s.wyslany = teraz;
    }
}

void TPublikatorMqtt::Wnetrze::wyslijKomunikaty() {
    // An unset optional means no list was handed over yet; an empty list is still published and
    // replaces the retained one.
    if (!komunikaty || mosq == nullptr) return;
    const std::string j = jsonKomunikatow(std::chrono::system_clock::now(), *komunikaty);
    mosquitto_publish_v5(mosq, nullptr, tematKomunikatow.c_str(), static_cast<int>(j.size()), j.data(), 1, true,
                         nullptr);
}

void TPublikatorMqtt::Wnetrze::przyjmijAlarmy() {
    // Levels are state, so a newer text replaces the older. The events below are queued in order,
    // and the oldest is dropped at the limit.
    for (auto& [nazwa, tresc] : wzieteZ.alarmy) {
        const std::string system = poziomTematu(cp1250NaUtf8(nazwa));
        auto it = alarmy.find(system);
        if (it == alarmy.end()) {
            if (alarmy.size() >= limity.maxSystemow) continue;
            it = alarmy.emplace(system, AlarmSystemu{}).first;
        }
        it->second.json = std::move(tresc);
        it->second.nowy = true;
    }
    for (auto& [nazwa, tresc] : wzieteZ.zdarzeniaAlarmow) {
        if (zdarzeniaAlarmow.size() >= maxZdarzenAlarmow) zdarzeniaAlarmow.pop_front();
        zdarzeniaAlarmow.emplace_back(opcje.prefiks + "/" + poziomTematu(cp1250NaUtf8(nazwa)) + "/alarm/event",
                                      std::move(tresc));
    }
    // Without a connection both wait until naPolaczenie sends them.
    if (polaczony) wyslijAlarmy();
}

void TPublikatorMqtt::Wnetrze::wyslijAlarmy() {
    if (mosq == nullptr) return;
    for (auto& [system, a] : alarmy) {
        if (!a.nowy) continue;
        temat.assign(opcje.prefiks).append(1, '/').append(system).append("/alarm");
        // nowy is cleared on success alone, so an alarm that could not be handed over is tried
        // again at the next call.
        if (mosquitto_publish_v5(mosq, nullptr, temat.c_str(), static_cast<int>(a.json.size()), a.json.data(), 1, true,
                                 nullptr) == MOSQ_ERR_SUCCESS)
            a.nowy = false;
    }
    while (!zdarzeniaAlarmow.empty()) {
        const auto& [t, j] = zdarzeniaAlarmow.front();
        // Stopping at the first failure keeps the events in order. They are not retained, unlike
        // the levels.
        if (mosquitto_publish_v5(mosq, nullptr, t.c_str(), static_cast<int>(j.size()), j.data(), 1, false, nullptr) !=
            MOSQ_ERR_SUCCESS)
            break;
        zdarzeniaAlarmow.pop_front();
    }
}

void TPublikatorMqtt::Wnetrze::wyslijLuki() {
    for (Luka& l : doOgloszenia) {
        // A non-zero mid is already in flight. A gap beyond rezerwacja waits as a record does,
        // since its seqs could otherwise be given again after a restart.
        if (l.mid != 0 || l.do_ > rezerwacja) continue;
        const std::string j = jsonLuki(l.od, l.do_, l.powod);
        int mid = 0;
        if (mosquitto_publish_v5(mosq, &mid, tematStanu.c_str(), static_cast<int>(j.size()), j.data(), 1, false,
                                 nullptr) == MOSQ_ERR_SUCCESS)
            l.mid = mid;
    }
}

}  // namespace qd72
