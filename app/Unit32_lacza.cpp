// The serial port, the TCP server and the sensors at start-up and shutdown.
#include "app/Unit32.h"

namespace qd72 {

void TForm1::przygotujLacza() {
    // 6. The serial link's port name.
    ComboBox1Change();
}
void TForm1::aktywujSerwerPoPoleceniu() {}
void TForm1::zatrzymajLacza() {}
void TForm1::Timer1Timer() { Timer1->setEnabled(false); }

}  // namespace qd72
