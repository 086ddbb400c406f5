/*
 * Reads and writes the user's remembered settings through a QSettings object opened afresh in
 * every call, kept as an INI file in the user's scope under the name "gleaner". Each getter fills
 * a struct from keys under one prefix ("batch/", "filters/", "network/", "shared/"), and each
 * setter writes every field of it back. Nothing is cached here, so each call goes to QSettings
 * again.
 */
#include "workbench/usersettings.h"

#include <QSettings>

namespace gleaner {

namespace {
// A new object per call: the callers' writes are flushed to the file when it is destroyed at the
// end of their statement or function.
QSettings settings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("gleaner"), QStringLiteral("gleaner"));
}
} // namespace

UserSettings::Batch UserSettings::batch()
{
    QSettings s = settings();
    Batch b;
    b.keywords = s.value(QStringLiteral("batch/keywords")).toString();
    b.engines = s.value(QStringLiteral("batch/engines")).toStringList();
    b.pages = s.value(QStringLiteral("batch/pages"), 0).toInt();
    // These defaults match the struct's member initializers, so a missing key reads the same as a
    // fresh Batch.
    b.pauseMin = s.value(QStringLiteral("batch/pauseMin"), 3).toInt();
    b.pauseMax = s.value(QStringLiteral("batch/pauseMax"), 8).toInt();
    b.oneAtATime = s.value(QStringLiteral("batch/oneAtATime"), false).toBool();
    b.backoff = s.value(QStringLiteral("batch/backoff"), 60).toInt();
    b.proxies = s.value(QStringLiteral("batch/proxies")).toString();
    b.watch = s.value(QStringLiteral("batch/watch")).toString();
    return b;
}

void UserSettings::setBatch(const Batch& b)
{
    QSettings s = settings();
    s.setValue(QStringLiteral("batch/keywords"), b.keywords);
    s.setValue(QStringLiteral("batch/engines"), b.engines);
    s.setValue(QStringLiteral("batch/pages"), b.pages);
    s.setValue(QStringLiteral("batch/pauseMin"), b.pauseMin);
    s.setValue(QStringLiteral("batch/pauseMax"), b.pauseMax);
    s.setValue(QStringLiteral("batch/oneAtATime"), b.oneAtATime);
    s.setValue(QStringLiteral("batch/backoff"), b.backoff);
    s.setValue(QStringLiteral("batch/proxies"), b.proxies);
    s.setValue(QStringLiteral("batch/watch"), b.watch);
}

UserSettings::Filters UserSettings::filters()
{
    QSettings s = settings();
    Filters f;
    f.exclude = s.value(QStringLiteral("filters/exclude")).toString();
    f.only = s.value(QStringLiteral("filters/only")).toString();
    f.newOnly = s.value(QStringLiteral("filters/newOnly"), false).toBool();
    // The key is "filters/time", not the member's name; changing either side loses what users
    // already have stored.
    f.timeRange = s.value(QStringLiteral("filters/time"), QStringLiteral("any")).toString();
    return f;
}

void UserSettings::setFilters(const Filters& f)
{
    QSettings s = settings();
    s.setValue(QStringLiteral("filters/exclude"), f.exclude);
    s.setValue(QStringLiteral("filters/only"), f.only);
    s.setValue(QStringLiteral("filters/newOnly"), f.newOnly);
    s.setValue(QStringLiteral("filters/time"), f.timeRange);
}

// Reads as an empty string when the key was never written.
QString UserSettings::proxy() { return settings().value(QStringLiteral("network/proxy")).toString(); }

void UserSettings::setProxy(const QString& proxy) { settings().setValue(QStringLiteral("network/proxy"), proxy); }

QString UserSettings::sharedStore() { return settings().value(QStringLiteral("shared/address")).toString(); }

void UserSettings::setSharedStore(const QString& address)
{
    settings().setValue(QStringLiteral("shared/address"), address);
}

} // namespace gleaner
