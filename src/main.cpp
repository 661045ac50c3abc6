// Entry point: the program is started without arguments in the directory that holds its
// data. The full-screen frame is connected here as it is built; for now the program
// reports where it runs and which day it takes as today.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "core/date.h"

int main() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const kestrel::DayNumber today =
      kestrel::make_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  std::printf("KESTREL Version 1.30\n");
  if (kestrel::is_valid_date(today)) {
    std::printf("Today's Date: %s, %s\n",
                std::string(kestrel::weekday_name(kestrel::weekday(today))).c_str(),
                kestrel::long_date_text(today).c_str());
  }
  return 0;
}
