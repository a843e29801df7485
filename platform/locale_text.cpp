// Locale texts over QLocale. The user's locale is read from the environment at every call; the
// C and POSIX locales, and names Qt does not know, read as English (United States), the phone's
// own default.
#include "platform/locale_text.h"

#include <QDate>
#include <QLocale>
#include <QTime>
#include <cstdlib>
#include <string>

namespace {

QLocale UserLocale() {
  std::string name;
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      name = value;
      break;
    }
  }
  name = name.substr(0, name.find_first_of(".@"));  // "de_DE.UTF-8@euro" -> "de_DE"
  if (name.empty() || name == "C" || name == "POSIX") return QLocale(QLocale::English, QLocale::UnitedStates);
  const QLocale locale(QString::fromStdString(name));
  if (locale.language() == QLocale::C) return QLocale(QLocale::English, QLocale::UnitedStates);
  return locale;
}

// Walks a Qt date/time format picture and calls `visit(start, length)` for every run of one
// pattern letter outside quoted literal text.
template <class Visit>
void ForEachField(const QString& picture, Visit visit) {
  bool quoted = false;
  for (qsizetype i = 0; i < picture.size();) {
    const QChar c = picture[i];
    if (c == u'\'') {
      quoted = !quoted;
      ++i;
      continue;
    }
    if (quoted || !c.isLetter()) {
      ++i;
      continue;
    }
    qsizetype j = i + 1;
    while (j < picture.size() && picture[j] == c) ++j;
    visit(i, j - i);
    i = j;
  }
}

// The locale's short date picture with its two-digit year widened to four digits.
QString FourDigitYear(QString picture) {
  qsizetype at = -1;
  ForEachField(picture, [&](qsizetype start, qsizetype length) {
    if (picture[start] == u'y' && length == 2) at = start;
  });
  if (at >= 0) picture.insert(at, QStringLiteral("yy"));
  return picture;
}

// The locale's short time picture with seconds after the minutes, separated as the hours are
// from the minutes (":" when nothing stands between them).
QString WithSeconds(QString picture) {
  qsizetype hour_end = -1, minute_start = -1, minute_end = -1;
  bool has_seconds = false;
  ForEachField(picture, [&](qsizetype start, qsizetype length) {
    const QChar c = picture[start];
    if (c == u'h' || c == u'H') hour_end = start + length;
    if (c == u'm' && minute_start < 0) minute_start = start, minute_end = start + length;
    if (c == u's') has_seconds = true;
  });
  if (has_seconds || minute_start < 0) return picture;
  QString separator = QStringLiteral(":");
  if (hour_end >= 0 && hour_end < minute_start) {
    const QString between = picture.mid(hour_end, minute_start - hour_end);
    if (!between.contains(u'\'')) separator = between;
  }
  picture.insert(minute_end, separator + QStringLiteral("ss"));
  return picture;
}

Text ToText(const QString& text) { return text.toStdU16String(); }

}  // namespace

Text LocaleShortDate(const LocalTime& time) {
  const QLocale locale = UserLocale();
  return ToText(locale.toString(QDate(time.year, time.month, time.day),
                                FourDigitYear(locale.dateFormat(QLocale::ShortFormat))));
}

Text LocaleTimeOfDay(const LocalTime& time) {
  const QLocale locale = UserLocale();
  return ToText(locale.toString(QTime(time.hour, time.minute, time.second),
                                WithSeconds(locale.timeFormat(QLocale::ShortFormat))));
}
