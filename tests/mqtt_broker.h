// A real Mosquitto broker on a free loopback port, started by the test, and a real
// subscriber (libmosquitto) that keeps every message it gets.
#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "wolny_port.h"

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace qd72test {

// The broker's program, or empty when Mosquitto is not installed.
inline QString programMosquitto() {
    QString p = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    if (p.isEmpty()) p = QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin")});
    return p;
}

using qd72::test::wolnyPort;


inline bool przyjmujePolaczenia(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

class TBroker {
public:
    // folder: where its configuration, log and (trwaly) saved state go. dodatki: more
    // configuration lines. The port is chosen at once, so it can be given out before the start.
    explicit TBroker(std::string folder, std::vector<std::string> dodatki = {}, bool trwaly = false)
        : folder_(std::move(folder)), dodatki_(std::move(dodatki)), trwaly_(trwaly), port_(wolnyPort()) {}
    TBroker(const TBroker&) = delete;
    TBroker& operator=(const TBroker&) = delete;
    ~TBroker() { zatrzymaj(); }

    // Every start listens on the same port.
    bool uruchom() {
        const std::string konf = folder_ + "/mosquitto.conf";
        {
            std::ofstream f(konf);
            f << "listener " << port_ << " 127.0.0.1\n"
              << "allow_anonymous true\n"
              << "persistence " << (trwaly_ ? "true" : "false") << "\n"
              << "persistence_location " << folder_ << "/\n"
              << "max_queued_messages 0\n"
              << "max_inflight_messages 1000\n"
              << "log_dest file " << folder_ << "/mosquitto.log\n";
            // As root the broker would switch to its own user and lose access to this folder.
            if (::geteuid() == 0) f << "user root\n";
            for (const std::string& l : dodatki_) f << l << "\n";
        }
        proces_.setStandardOutputFile(QString::fromStdString(folder_ + "/mosquitto.out"), QIODevice::Append);
        proces_.setStandardErrorFile(QString::fromStdString(folder_ + "/mosquitto.out"), QIODevice::Append);
        proces_.start(programMosquitto(), {QStringLiteral("-c"), QString::fromStdString(konf)});
        return proces_.waitForStarted(5000) &&
               QTest::qWaitFor([&] { return przyjmujePolaczenia(port_) || proces_.state() == QProcess::NotRunning; },
                               10000) &&
               proces_.state() == QProcess::Running;
    }

    void zatrzymaj() {
        if (proces_.state() == QProcess::NotRunning) return;
        proces_.terminate();
        if (!proces_.waitForFinished(10000)) {
            proces_.kill();
            proces_.waitForFinished(5000);
        }
    }

    int port() const { return port_; }
    qint64 pid() const { return proces_.processId(); }
    // Lines of the broker's log holding the fragment (it writes each line at once).
    int wDzienniku(const std::string& fragment) const {
        std::ifstream f(folder_ + "/mosquitto.log");
        int n = 0;
        for (std::string l; std::getline(f, l);) n += l.find(fragment) != std::string::npos;
        return n;
    }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

private:
    std::string folder_;
    std::vector<std::string> dodatki_;
    bool trwaly_;
    int port_;
    QProcess proces_;
};

struct TWiadomosc {
    std::string temat;
    std::string tresc;
    bool zachowana = false;
};

// Subscribes to one topic filter and keeps every message, in order of arrival. With a
// client id and trwala, its session (and the messages queued for it) outlives a reconnect.
class TSubskrybent {
public:
    TSubskrybent(int port, std::string filtr, int qos = 1, std::string id = {}, bool trwala = false,
                 const char* uzytkownik = nullptr, const char* haslo = nullptr)
        : filtr_(std::move(filtr)), qos_(qos) {
        mosquitto_lib_init();
        m_ = mosquitto_new(id.empty() ? nullptr : id.c_str(), !trwala, this);
        mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        if (uzytkownik) mosquitto_username_pw_set(m_, uzytkownik, haslo);
        mosquitto_connect_callback_set(m_, [](mosquitto* m, void* o, int rc) {
            auto* s = static_cast<TSubskrybent*>(o);
            if (rc == 0) mosquitto_subscribe(m, nullptr, s->filtr_.c_str(), s->qos_);
        });
        mosquitto_subscribe_callback_set(m_, [](mosquitto*, void* o, int, int, const int*) {
            auto* s = static_cast<TSubskrybent*>(o);
            std::lock_guard<std::mutex> l(s->mutex_);
            s->zapisany_ = true;
        });
        mosquitto_disconnect_callback_set(m_, [](mosquitto*, void* o, int) {
            auto* s = static_cast<TSubskrybent*>(o);
            std::lock_guard<std::mutex> l(s->mutex_);
            s->zapisany_ = false;
        });
        mosquitto_message_callback_set(m_, [](mosquitto*, void* o, const mosquitto_message* msg) {
            auto* s = static_cast<TSubskrybent*>(o);
            std::lock_guard<std::mutex> l(s->mutex_);
            s->wiadomosci_.push_back({msg->topic, std::string(static_cast<const char*>(msg->payload),
                                                              static_cast<std::size_t>(msg->payloadlen)),
                                      msg->retain});
        });
        mosquitto_reconnect_delay_set(m_, 1, 1, false);
        mosquitto_connect_async(m_, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_);
    }
    TSubskrybent(const TSubskrybent&) = delete;
    TSubskrybent& operator=(const TSubskrybent&) = delete;
    ~TSubskrybent() {
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, false);
        mosquitto_destroy(m_);
    }

    bool czekajNaZapis(int ms = 10000) {
        return QTest::qWaitFor([&] {
            std::lock_guard<std::mutex> l(mutex_);
            return zapisany_;
        }, ms);
    }
    std::vector<TWiadomosc> wiadomosci() {
        std::lock_guard<std::mutex> l(mutex_);
        return wiadomosci_;
    }
    std::size_t ile() {
        std::lock_guard<std::mutex> l(mutex_);
        return wiadomosci_.size();
    }

private:
    std::string filtr_;
    int qos_;
    mosquitto* m_;
    std::mutex mutex_;
    bool zapisany_ = false;
    std::vector<TWiadomosc> wiadomosci_;
};

}  // namespace qd72test
