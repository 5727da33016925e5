// Fixtures of the sensors tests: a temporary sensors folder and a MojSensors whose
// message boxes and status texts are recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sensors/moj_sensors.h"

namespace qd72::test {

namespace fs = std::filesystem;

class FolderCzujnikow {
public:
    FolderCzujnikow() {
        std::string wzor = (fs::temp_directory_path() / "qd72_sensors_XXXXXX").string();
        if (::mkdtemp(wzor.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        sciezka_ = wzor;
    }
    ~FolderCzujnikow() {
        std::error_code ec;
        fs::permissions(sciezka_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(sciezka_, ec);
    }
    FolderCzujnikow(const FolderCzujnikow&) = delete;
    FolderCzujnikow& operator=(const FolderCzujnikow&) = delete;

    const fs::path& sciezka() const { return sciezka_; }
    std::string tekst() const { return sciezka_.string(); }

    void zapisz(const std::string& nazwa, const std::string& bajty) const {
        std::ofstream(sciezka_ / nazwa, std::ios::binary) << bajty;
    }
    std::string czytaj(const std::string& nazwa) const {
        std::ifstream in(sciezka_ / nazwa, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool jest(const std::string& nazwa) const { return fs::exists(sciezka_ / nazwa); }

private:
    fs::path sciezka_;
};

// A MojSensors that records the boxes it shows, and a status panel that records its texts.
struct Okna {
    std::vector<Komunikat> komunikaty;
    std::vector<std::string> statusy;
    MojSensors czujniki{[this](const Komunikat& k) { komunikaty.push_back(k); }};
    std::function<void(const std::string&)> status() {
        return [this](const std::string& t) { statusy.push_back(t); };
    }
};

// The four-row definition file of three channels.
inline const char* const plikTrzech =
    "Chanel L1 L2 L3\r\n"
    "Input 3 4 5\r\n"
    "S_C 0.1 0.2 0.3\r\n"
    "s_b 1 2 3\r\n";

}  // namespace qd72::test
