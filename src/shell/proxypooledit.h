#pragma once

// The batch window's proxy pool: one proxy a line, typed or loaded from a
// file. A line with a login shows its password as ***; the line itself is
// kept here (and in the settings file, as the single proxy is), so that a
// masked line runs as it was given.

#include <QString>
#include <QWidget>

#include <map>

class QPlainTextEdit;
class QPushButton;

namespace gleaner {

class ProxyPoolEdit final : public QWidget {
    Q_OBJECT
public:
    explicit ProxyPoolEdit(QWidget* parent = nullptr);

    // Shows `lines` (proxies one a line, logins included).
    void setLines(const QString& lines);
    // The lines as they run: a masked line as it was given, any other as
    // it stands in the editor.
    QString lines() const;

signals:
    void changed();
    // A file chosen to load could not be read: `reason`, in English.
    void loadFailed(const QString& reason);

private:
    void load();

    QPlainTextEdit* m_edit = nullptr;
    QPushButton* m_load = nullptr;
    std::map<QString, QString> m_hidden; // the line shown -> the line itself
};

} // namespace gleaner
