/*
 * Builds a fixed dialog that explains projector cleaning and links to the knowledge base. All the
 * work happens in the constructor: the image resources are registered first, then the heading,
 * text and hint are laid out, and the button box is connected last. It keeps no state and stores
 * no setting; whether and when the reminder appears is decided by the code that runs it.
 */
#include "projectorwarningwidget.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

// Q_INIT_RESOURCE makes sure resources from a static library are linked in and registered. It
// can't be used inside a namespace, hence this function at global scope.
static void initPanelResources()
{
    Q_INIT_RESOURCE(panel);
}

projectorwarningwidget::projectorwarningwidget(QWidget* parent)
    : QDialog(parent)
{
    // Must come before the icon is loaded; a resource that isn't registered gives an empty pixmap.
    initPanelResources();
    setWindowTitle(tr("Projector Filter Warning"));
    setMinimumSize(600, 450);
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap(QStringLiteral(":/images/hlv32.png")));
    top->addWidget(icon);
    auto* heading = new QLabel(tr("Cleaning the projector filter is important."), this);
    heading->setMinimumWidth(150);
    heading->setWordWrap(true);
    top->addWidget(heading, 1);
    layout->addLayout(top);
    layout->addSpacing(10);

    const QString address = QLatin1String(kKnowledgeBase);
    auto* body = new QLabel(this);
    body->setWordWrap(true);
    body->setTextFormat(Qt::RichText);
    // A click on the link opens it through the desktop instead of only emitting linkActivated.
    body->setOpenExternalLinks(true);
    // The address appears twice as %1, as target and as visible text; a single arg call replaces
    // both.
    body->setText(
        tr("<p>All projectors need to be maintained to some extent, whether they are DLP or LCD. Check your projector "
           "regularly for dust, and follow the cleaning regime given in its manual.</p>"
           "<ul>"
           "<li><u>NuvraBeam S20, S30 and S40 (DLP)</u><br>Remove the dust around the ventilation grills regularly "
           "and keep the lens clean.</li>"
           "<li><u>NuvraBeam L25, L35 and L45 (LCD)</u><br>Beyond that, filter maintenance is essential: neglected "
           "filters can cause serious, permanent damage. Check the filters often, and clean or replace them.</li>"
           "</ul>"
           "<p>Projector cleaning tips &amp; manuals can be found in Halvane's Knowledge Base at "
           "<a href=\"%1\">%1</a></p>")
            .arg(address));
    layout->addWidget(body);
    layout->addSpacing(15);
    auto* hint = new QLabel(tr("<i>You can control how often this warning appears in the Projector tab in "
                               "NuvraManager.</i>"),
                            this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Close has the reject role, so it emits rejected. Connecting that to accept as well makes the
    // button end the dialog with the accepted result.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    layout->addWidget(buttons);
}
