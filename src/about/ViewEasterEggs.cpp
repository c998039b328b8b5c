#include "about/ViewEasterEggs.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "about/JpegDecoder.h"
#include "about/LibHyperlink.h"
#include "about/Panel.h"

namespace vorlix {

namespace {

// Size of a page panel in the window's design; children anchored to the right
// or bottom keep their distance to that edge.
constexpr int DesignWidth = 286;
constexpr int DesignHeight = 170;

const QColor Navy(0, 0, 128);
const QColor Grey(128, 128, 128);

void SetFont(QWidget* w, double points, bool bold, bool italic, bool underline, const QColor& colour)
{
    QFont font = w->font();
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setItalic(italic);
    font.setUnderline(underline);
    w->setFont(font);
    QPalette palette = w->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    w->setPalette(palette);
}

QString LowerAscii(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    return out;
}

// A label that reports clicks.
class TClickLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QLabel::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick)
            OnClick();
    }
};

QWidget* MakeTabSheet(QTabWidget* pages, const QString& caption)
{
    auto* sheet = new QWidget;
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    pages->addTab(sheet, caption);
    return sheet;
}

} // namespace

TEasterEggsForm::TEasterEggsForm(std::shared_ptr<IShell> shell, const QString& applicationTitle)
    : QWidget(nullptr), FShell(std::move(shell)), FApplicationTitle(applicationTitle)
{
    setWindowTitle(QStringLiteral("Easter Eggs"));
    resize(294, 192);
    QFont base = font();
    base.setPixelSize(11);
    setFont(base);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageControl1 = new QTabWidget(this);
    PageControl1->setDocumentMode(true); // tabs drawn as flat buttons
    layout->addWidget(PageControl1);
    Own(PageControl1, "PageControl1");
    JorvanTabSheet = MakeTabSheet(PageControl1, QStringLiteral("Jorvan"));
    Own(JorvanTabSheet, "JorvanTabSheet");
    UrlTabSheet = MakeTabSheet(PageControl1, QStringLiteral("Url"));
    Own(UrlTabSheet, "UrlTabSheet");
    UpdateTabSheet = MakeTabSheet(PageControl1, QStringLiteral("Update"));
    Own(UpdateTabSheet, "UpdateTabSheet");
    PageControl1->setCurrentWidget(JorvanTabSheet);

    UpdatePanel = new TPanel(nullptr, TPanel::TBevel::Page, true);
    Own(UpdatePanel, "UpdatePanel");
    PlacePanel(UpdatePanel, UpdateTabSheet);
    UrlPanel = new TPanel(nullptr, TPanel::TBevel::Page, true);
    Own(UrlPanel, "UrlPanel");
    PlacePanel(UrlPanel, UrlTabSheet);
    JorvanPanel = new TPanel(nullptr, TPanel::TBevel::Page, true);
    Own(JorvanPanel, "JorvanPanel");
    PlacePanel(JorvanPanel, JorvanTabSheet);

    // Author page: the picture fills the panel inside its bevels, centred; the
    // two captions lie over it at the bottom.
    Label1 = new QLabel(QStringLiteral("Jorvan Brumwick"), JorvanPanel);
    Own(Label1, "Label1");
    SetFont(Label1, 8, false, true, false, Grey);
    Label1->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Label1->adjustSize();
    Image1 = new QLabel(JorvanPanel);
    Own(Image1, "Image1");
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(QPixmap::fromImage(AuthorPicture()));
    Label1->raise();
    JorvanPanel->OnResize = [this](const QSize& size) {
        Image1->setGeometry(2, 2, size.width() - 4, size.height() - 4);
        // Right edge at 277 in the design, anchored to the right.
        Label1->move(size.width() - (DesignWidth - 277) - Label1->width(), 150);
        // At (0, 150) in the design, anchored to the left and bottom.
        Label2->move(0, size.height() - (DesignHeight - 150));
    };

    // Address page: a read-only list of addresses, plain text.
    UrlMemo = new QPlainTextEdit(UrlPanel);
    Own(UrlMemo, "UrlMemo");
    UrlMemo->setReadOnly(true);
    UrlMemo->setFrameShape(QFrame::NoFrame);
    UrlMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The memo stands on the white page with its fixed navy text, whatever the palette.
    QPalette memoPalette = UrlMemo->palette();
    memoPalette.setColor(QPalette::Base, Qt::white);
    UrlMemo->setPalette(memoPalette);
    // The page's design has no scroll bars: a long address runs past the edge.
    UrlMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    UrlMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont memoFont(QStringLiteral("Arial"));
    memoFont.setPointSize(8);
    UrlMemo->setFont(memoFont);
    SetFont(UrlMemo, 8, false, false, false, Navy);
    auto* urlLayout = new QVBoxLayout(UrlPanel);
    urlLayout->setContentsMargins(2, 2, 2, 2);
    urlLayout->addWidget(UrlMemo);

    // Download page: one link.
    auto* download = new TClickLabel(
        QStringLiteral("Click here to download the latest version of this software..."), UpdatePanel);
    DownloadNowLabel = download;
    Own(DownloadNowLabel, "DownloadNowLabel");
    DownloadNowLabel->setCursor(Qt::PointingHandCursor);
    DownloadNowLabel->setWordWrap(true);
    SetFont(DownloadNowLabel, 8, true, false, true, Navy);
    DownloadNowLabel->setGeometry(43, 64, 192, 26);
    download->OnClick = [this] { DownloadNowLabelClick(DownloadNowLabel); };
    UpdatePanel->OnResize = [this](const QSize& size) {
        // 192 x 26 at (43, 64) in the design, anchored to all four sides.
        DownloadNowLabel->setGeometry(43, 64, size.width() - 43 - (DesignWidth - 43 - 192),
                                      size.height() - 64 - (DesignHeight - 64 - 26));
    };

    Label2 = new QLabel(QStringLiteral("This software is made by"), JorvanPanel);
    Own(Label2, "Label2");
    SetFont(Label2, 8, false, true, false, Grey);
    Label2->adjustSize();
}

TEasterEggsForm::~TEasterEggsForm()
{
    // Panels lent out and given back sit nowhere; those still here go with this
    // window anyway. A panel that sits in another window when this one goes is
    // destroyed here as well, so none outlives its owner.
    for (QPointer<QObject>& component : FComponents) {
        if (component && component->parent() != nullptr && component->parent()->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(component->parent());
            if (widget == this || isAncestorOf(widget))
                continue; // freed with this window by the toolkit
        }
        delete component.data();
    }
}

void TEasterEggsForm::Own(QObject* component, const char* name)
{
    component->setObjectName(QString::fromLatin1(name));
    FComponents.emplace_back(component);
}

std::vector<QObject*> TEasterEggsForm::Components() const
{
    std::vector<QObject*> out;
    for (const QPointer<QObject>& component : FComponents)
        if (component)
            out.push_back(component.data());
    return out;
}

void TEasterEggsForm::SetUrls(const QString& siteUrl, const QString& softwareUrl, const QString& productKey)
{
    const QString key = LowerAscii(productKey);
    QString information = key, screenshot = key, archive = key;
    if (key == QLatin1String("quicktallypad")) {
        information = QStringLiteral("qtp");
    } else if (key == QLatin1String("vivozedidariva")) {
        information = screenshot = archive = QStringLiteral("links");
    }
    FDownloadUrl = softwareUrl + QStringLiteral("/download/") + archive + QStringLiteral(".zip");
    DownloadNowLabel->setText(QStringLiteral("Click here to download the latest version of ") + FApplicationTitle
                              + QStringLiteral("."));
    const QStringList lines = {
        QString(),
        QStringLiteral("Information:"),
        softwareUrl + QStringLiteral("/") + information + QStringLiteral(".htm"),
        QString(),
        QStringLiteral("Screenshot:"),
        siteUrl + QStringLiteral("images/software_") + screenshot + QStringLiteral(".jpg"),
        QString(),
        QStringLiteral("Download:"),
        FDownloadUrl,
    };
    UrlMemo->clear();
    UrlMemo->setPlainText(lines.join(QLatin1Char('\n')));
}

void TEasterEggsForm::DownloadNowLabelClick(QObject* Sender)
{
    (void)Sender;
    if (FShell)
        ShellOpen(*FShell, FDownloadUrl);
}

} // namespace vorlix
