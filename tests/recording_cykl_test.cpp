// The enabling rules of the measurement toolbar and the period.
#include "recording/cykl.h"

#include <gtest/gtest.h>

using namespace qd72;

namespace {

using K = Kontrolka;
// One-letter names keep each row of seven states on one line.
constexpr bool T = true;
constexpr bool F = false;

// All seven controls set, in the order 12, 17, 7, 8, 21, Button1, DateTimePicker1.
void oczekujWiersza(const TZmianaKontrolek& z, std::array<bool, iloscKontrolek> w) {
    // The index is cast to Kontrolka, so a row must follow the order of the enum.
    for (std::size_t i = 0; i < w.size(); ++i) {
        // An empty optional means the control is left as it is; a full row must therefore set each
        // one, and it is checked before being dereferenced.
        ASSERT_TRUE(z.wlaczona[i].has_value()) << nazwaKontrolki(static_cast<Kontrolka>(i));
        EXPECT_EQ(*z.wlaczona[i], w[i]) << nazwaKontrolki(static_cast<Kontrolka>(i));
    }
}

TEST(Cykl, StatesEnableTheirControls) {
    oczekujWiersza(stanLacza(StanLacza::start), {F, F, F, T, T, T, T});
    oczekujWiersza(stanLacza(StanLacza::usb), {T, T, T, T, T, T, T});
    // Over wifi only the fourth control, ToolButton8, stays enabled.
    oczekujWiersza(stanLacza(StanLacza::wifi), {F, F, F, T, F, F, F});
}

TEST(Cykl, SwitchToUsb) {
    for (const auto& z : {przedPrzelaczeniemNaUSB(), poPrzelaczeniuNaUSB(false)}) {
        // Only the two measurement buttons are touched.
        for (int i = 0; i < iloscKontrolek; ++i) {
            const auto k = static_cast<K>(i);
            // Comparing the whole optional tells a control switched off from one not touched.
            if (k == K::ToolButton12 || k == K::ToolButton17)
                EXPECT_EQ(z.dla(k), std::optional<bool>(false));
            else
                EXPECT_FALSE(z.dla(k).has_value()) << nazwaKontrolki(static_cast<Kontrolka>(i));
        }
        EXPECT_FALSE(z.timer2.has_value());
    }
    oczekujWiersza(poPrzelaczeniuNaUSB(true), {T, T, T, T, T, T, T});
}

TEST(Cykl, SwitchToWifi) {
    const auto przed = przedPrzelaczeniemNaWiFi();
    // Before this switch only timer2 is stopped; button 17 and the enabled states are left alone.
    EXPECT_EQ(przed.timer2, std::optional<bool>(false));
    EXPECT_FALSE(przed.wcisniety17.has_value());
    for (const auto& w : przed.wlaczona) EXPECT_FALSE(w.has_value());

    oczekujWiersza(poPrzelaczeniuNaWiFi(true), {F, F, F, T, F, F, F});
    // With false the result changes no control's enabled state.
    for (const auto& w : poPrzelaczeniuNaWiFi(false).wlaczona) EXPECT_FALSE(w.has_value());
}

TEST(Cykl, StopEnablesTheSwitchToWifiOnly) {
    const auto z = zatrzymaniePomiarow();
    EXPECT_EQ(z.timer2, std::optional<bool>(false));
    EXPECT_EQ(z.wcisniety17, std::optional<bool>(false));
    for (int i = 0; i < iloscKontrolek; ++i) {
        const auto k = static_cast<K>(i);
        EXPECT_EQ(z.dla(k), k == K::ToolButton7 ? std::optional<bool>(true) : std::nullopt);
    }
}

TEST(Cykl, PeriodInMilliseconds) {
    EXPECT_EQ(okresMs(QTime(0, 1, 0)), 60000);
    // 3,600,000 + 120,000 + 3,000 + 456 ms.
    EXPECT_EQ(okresMs(QTime(1, 2, 3, 456)), 3723456);
    EXPECT_EQ(okresMs(QTime(0, 0, 0)), 0);
    // An invalid time gives 0, the same as midnight, so a caller cannot tell them apart by the
    // result.
    EXPECT_EQ(okresMs(QTime()), 0);
}

}  // namespace
