// Zeroing: the readings of the moment become the channels' zero points.
#pragma once

#include <bitset>
#include <filesystem>
#include <string>
#include <vector>

#include "logger/model.h"
#include "sensors/moj_sensors.h"

namespace qd72 {

using KanalyZerowane = std::bitset<TQD72::maxKanalow>;

// For every channel record whose strWart converts to a number: zero := that
// number, strZero := strWart. Others are left as they are, without a message.
// Returns the records that took a new zero.
KanalyZerowane zerujWPamieci(TabelaKanalow& kanaly);
inline KanalyZerowane zerujWPamieci(TQD72& model) { return zerujWPamieci(model.kanaly); }

// One sensor set of a zeroing: the shared files (system empty) or a logger's own folder.
struct ZestawZerowania {
    const TabelaKanalow* kanaly = nullptr;
    std::string folder;  // where its files are (UTF-8)
    std::string system;  // the logger whose own set it is (its folder's name); empty: the shared set
    KanalyZerowane nowe;
};

struct WynikZerowania {
    bool zapisane = true;  // every file that was to be rewritten was rewritten
    // Zeros kept in memory only: the entry's column selector is in no column of the
    // writer's table, so its file stays as it was. "<label> (<entry>)" each.
    std::vector<std::string> tylkoWPamieci;
};

// Writes the new zero into the "S_C" row of the file of every record that took one in
// zerujWPamieci and has poprawny 1; a zero text the file format cannot hold (a word over
// 48 characters) is written as the shortest text of the same number. All files change
// together: first one line per change is appended to the zeroing log dziennik (time,
// file, column, label, old zero -> new zero; none when dziennik is empty), then every
// file's copy is written, then all are renamed. A file that cannot be read, or a failure
// of the whole, shows "Save error..." through czujniki.
// Each log line names the logger whose reading became the zero, when known: "(L4, QD72L4N7608)";
// an own set's file is named with its folder ("QD72L4N7608/os_X.txt").
WynikZerowania zapiszZera(const TQD72& model, const KanalyZerowane& nowe, const MojSensors& czujniki,
                          const std::string& folder, const std::filesystem::path& dziennik = {});
// The same over several sets: all their files change together.
WynikZerowania zapiszZera(const TQD72& model, const std::vector<ZestawZerowania>& zestawy, const MojSensors& czujniki,
                          const std::filesystem::path& dziennik = {});

// Both steps, as after the operator confirmed the zeroing: the shared set, whose files are
// in folder, and every logger's own set (model.tabelaSystemu), whose files are in folder/<system>.
WynikZerowania zerujCzujniki(TQD72& model, const MojSensors& czujniki, const std::string& folder,
                             const std::filesystem::path& dziennik = {});

// The zeroing log's time of a line, local: "YYYY-MM-DD HH:MM:SS".
std::string czasDziennika();
// A text for one line of the log: control bytes (a line end in a file name) become "?".
std::string jednaLinia(std::string tekst);
// The text a zero taken from a record's reading is written as: the reading as received when
// the reader takes it back, else the shortest text that reads back as the same float.
std::string tekstZera(const TPomiar& k);

// The status text (UTF-8) for zeros kept in memory only; empty when there are none.
std::string tekstZerTylkoWPamieci(const WynikZerowania& w);

}  // namespace qd72
