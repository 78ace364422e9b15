/*
 * Lets the user pick one of the versions that the parser lists for a device section. The
 * constructor builds a row per download and preselects one; after that only clicks change
 * selectedIndex, which the caller reads once the dialog has closed. The index counts the section's
 * downloads in the parser's order.
 */
#include "FirmwareChoiceDialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "xmlFirmwareParser.h"

FirmwareChoiceDialog::FirmwareChoiceDialog(QWidget* parent, const QString& sectionName, xmlFirmwareParser* source,
                                           unsigned int boardSize)
    : QDialog(parent)
    , section(sectionName)
    , parser(source)
{
    setWindowTitle(QStringLiteral("NuvraManager"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("The following firmware is available for this device:"), this));
    auto* group = new QButtonGroup(this);
    // connectSlotsByName at the end of the constructor matches this object name with
    // on_version_buttonClicked; renaming either one alone cuts the connection and clicks no longer
    // reach selectedIndex.
    group->setObjectName(QStringLiteral("version"));
    group->setExclusive(true);

    const QString sizeTag = QStringLiteral("(%1 inch)").arg(boardSize);
    const int downloads = parser ? parser->hasDownload(section) : 0;
    for (int i = 0; i < downloads; ++i) {
        bool recommended = false;
        auto* box = new QCheckBox(parser->getVersion(section, i, recommended), this);
        group->addButton(box, i);
        layout->addWidget(box);
        QString description;
        if (recommended) {
            QFont font = box->font();
            font.setWeight(75);
            box->setFont(font);
            description = parser->getDescription(section, i);
            if (description.isEmpty())
                description = tr("No description.");
            // Only a recommended version whose description names the board's size, such as "(65
            // inch)", is preselected; of several, the last one wins.
            if (boardSize != 0 && description.contains(sizeTag))
                selectedIndex = i;
            box->setChecked(true);
        }
        // Only recommended versions carry their description.
        auto* row = new QHBoxLayout;
        row->addSpacing(10);
        auto* label = new QLabel(description, this);
        label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        label->setMargin(3);
        label->setWordWrap(true);
        label->setOpenExternalLinks(true);
        label->setVisible(!description.isEmpty());
        row->addWidget(label, 1);
        layout->addLayout(row);
    }
    if (selectedIndex < 0)
        selectedIndex = 0;
    // The group is exclusive, so this check clears one set in the loop and the box shown agrees
    // with selectedIndex. With no downloads there is no button 0 and nothing is checked, though
    // the index is 0.
    if (QAbstractButton* chosen = group->button(selectedIndex))
        chosen->setChecked(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    QMetaObject::connectSlotsByName(this);
}

void FirmwareChoiceDialog::on_version_buttonClicked(int id)
{
    selectedIndex = id;
}
