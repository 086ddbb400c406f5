/*
 * Edits a proxy list, one proxy a line, hiding passwords while keeping the real lines. setLines
 * masks each line that carries a password and records the masked text against the original in
 * m_hidden. lines() maps the editor's text back through that map, and load reads a chosen file
 * into setLines. Edits reach listeners through changed, and file errors through loadFailed.
 */
#include "shell/proxypooledit.h"

#include "harvest/redirects.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace gleaner {

ProxyPoolEdit::ProxyPoolEdit(QWidget* parent) : QWidget(parent)
{
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QStringLiteral("编辑框_代理池"));
    m_edit->setPlaceholderText(QStringLiteral("每行一个代理,如 http://主机:端口;空为只用本机的代理设置"));
    m_edit->setToolTip(QStringLiteral("每个代理地址用自己的浏览器采集.以 # 开头的行和空行不算.\n"
                                      "需要登录的代理写作 http://用户:密码@主机:端口,密码只显示为 ***."));
    m_load = new QPushButton(QStringLiteral("载入代理文件..."), this);
    m_load->setObjectName(QStringLiteral("按钮_载入代理文件"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_edit, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(m_load);
    side->addStretch();
    layout->addLayout(side);
    connect(m_edit, &QPlainTextEdit::textChanged, this, &ProxyPoolEdit::changed);
    connect(m_load, &QPushButton::clicked, this, &ProxyPoolEdit::load);
}

void ProxyPoolEdit::setLines(const QString& lines)
{
    // The map is rebuilt for each new text, so masks from an earlier list no longer map back.
    m_hidden.clear();
    QStringList shown;
    for (const QString& raw : lines.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const std::string text = line.toStdString();
        const std::optional<ProxyAddress> proxy = parseProxyAddress(text);
        // Only a line that parses as a proxy and has a password is masked. Comment lines, blank
        // lines and proxies without a login pass through trimmed.
        if (proxy && !proxy->password.empty()) {
            const QString masked = QString::fromStdString(shownProxy(text));
            m_hidden[masked] = line;
            shown << masked;
        } else {
            shown << line;
        }
    }
    m_edit->setPlainText(shown.join(QLatin1Char('\n')));
}

QString ProxyPoolEdit::lines() const
{
    QStringList out;
    for (const QString& raw : m_edit->toPlainText().split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // A masked line gives back its original only while its text is unchanged. Once the user
        // edits it, it is returned as typed.
        const auto hidden = m_hidden.find(line);
        out << (hidden != m_hidden.end() ? hidden->second : line);
    }
    return out.join(QLatin1Char('\n'));
}

void ProxyPoolEdit::load()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("载入代理文件"));
    if (path.isEmpty())
        return;
    QFile file(path);
    // At most what a proxy file may hold; its lines are checked at the start.
    if (!file.open(QIODevice::ReadOnly) || file.size() > (1 << 20)) {
        emit loadFailed(path + QStringLiteral(": ") +
                        (file.isOpen() ? QStringLiteral("larger than 1 MB") : file.errorString()));
        return;
    }
    QByteArray bytes = file.readAll();
    // Drops a leading UTF-8 byte order mark so the first line parses like the rest.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    setLines(QString::fromUtf8(bytes).remove(QLatin1Char('\r')));
}

} // namespace gleaner
