/*
 * Builds the text and button column of a detail page and keeps its height in step with its
 * content. setContent() fills the sections and setLayoutMode() changes sizes and alignment, then
 * fills them again from the stored content. The owner positions the header through placeAt(); when
 * a later layout request shows that another height is needed, heightChanged() asks it to do so
 * again.
 */
#include "screens/vod/detail_header.h"

#include "core/ui_texts.h"
#include "screens/vod/detail_button_row.h"
#include "screens/vod/detail_page_parts.h"
#include "ui_kit/category_tile.h"
#include "ui_kit/kit_palette.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace kvio {

namespace {

// A section with its gap above: hidden sections take no room.
QWidget* section(QWidget* child, QWidget* parent) {
    // The child may be null: the box then starts empty, as the category box does until
    // setContent() puts a tile into it.
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) {
        layout->addWidget(child);
    }
    return box;
}

void setGap(QWidget* box, double gap) {
    // The gap is the box's own top margin, so it disappears together with the box when the section
    // is hidden.
    box->layout()->setContentsMargins(0, int(std::lround(gap)), 0, 0);
}

} // namespace

// The header takes over buttons and notice as children. The notice may be null, but buttons must
// not be, since setLayoutMode() calls it unchecked.
DetailHeader::DetailHeader(QString categoryKey, DetailButtonRow* buttons, QWidget* notice, QWidget* parent)
    : QWidget(parent), m_categoryKey(std::move(categoryKey)), m_buttons(buttons) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_title = new DetailText(QString(), {}, 3, Qt::AlignLeft, this);
    m_column->addWidget(m_title);
    m_factsBox = new QWidget(this);
    m_facts = new WrapLayout(8, 8, m_factsBox);
    m_column->addWidget(m_factsBox);
    m_categoryBox = section(nullptr, this);
    m_column->addWidget(m_categoryBox);
    m_buttonsBox = section(buttons, this);
    m_column->addWidget(m_buttonsBox);
    m_noticeBox = section(notice, this);
    m_noticeBox->setVisible(notice != nullptr);
    m_column->addWidget(m_noticeBox);
    m_plot = new DetailText(QString(), {}, 0, Qt::AlignLeft, this);
    m_plotBox = section(m_plot, this);
    m_column->addWidget(m_plotBox);
    m_cast = new DetailText(QString(), {}, 3, Qt::AlignLeft, this);
    m_castBox = section(m_cast, this);
    m_column->addWidget(m_castBox);
    m_column->addStretch(1);
    // Styles and gaps are set from the default metrics here, so the header has valid sizes before
    // the first setLayoutMode().
    restyle();
}

int DetailHeader::heightForWidth(int width) const {
    return m_column->heightForWidth(width);
}

bool DetailHeader::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // The signal is sent only while the needed height differs from the present one. Once the owner
    // has called placeAt() the two agree, which ends the exchange instead of looping. A header
    // without a width is skipped, as it has not been placed yet.
    if (event->type() == QEvent::LayoutRequest && width() > 0 && m_column->heightForWidth(width()) != height()) {
        emit heightChanged();
    }
    return handled;
}

int DetailHeader::placeAt(int x, int y, int width) {
    // The column's cached sizes may predate the content just set.
    m_column->invalidate();
    const int height = m_column->heightForWidth(width);
    setGeometry(x, y, width, height);
    // Activating the layout and setting its geometry here puts the sections in place within this
    // call, without waiting for a later layout event.
    m_column->activate();
    m_column->setGeometry(QRect(0, 0, width, height));
    return height;
}

void DetailHeader::setLayoutMode(bool compact, double scale, const Metrics& metrics) {
    m_compact = compact;
    m_scale = scale;
    m_metrics = metrics;
    m_buttons->setCompact(compact, scale);
    restyle();
    // Chips and the category tile take their scale when they are built, so restyling alone would
    // leave them at the old size; filling in the same content builds them anew.
    setContent(m_content);
}

void DetailHeader::restyle() {
    const double s = m_scale;
    const Qt::Alignment align = m_compact ? Qt::AlignHCenter : Qt::AlignLeft;
    KvTextStyle title{kitFont(m_metrics.titleSize * s, QFont::ExtraBold), palette::kWhite, 1.15};
    m_title->setStyle(title);
    m_title->setAlignment(align);
    m_plot->setStyle(KvTextStyle{kitFont(15 * s), palette::kTextBody, 1.5});
    m_plot->setMaxLines(m_metrics.plotLines);
    m_cast->setStyle(KvTextStyle{kitFont(13 * s), palette::kTextCaption, 1.4});
    m_facts->setGaps(int(std::lround(8 * s)), int(std::lround(8 * s)));
    m_facts->setCentred(m_compact);
    // The gap goes on the box because WrapLayout arranges within the rectangle it is given and
    // reads no margins of its own.
    m_factsBox->setContentsMargins(0, int(std::lround(14 * s)), 0, 0);
    setGap(m_categoryBox, 12 * s);
    setGap(m_buttonsBox, m_metrics.buttonsGap * s);
    setGap(m_noticeBox, m_metrics.noticeGap * s);
    setGap(m_plotBox, m_metrics.plotGap * s);
    setGap(m_castBox, m_metrics.castGap * s);
}

void DetailHeader::setContent(const DetailHeaderContent& content) {
    m_content = content;
    const double s = m_scale;
    m_title->setText(content.title);
    // Clearing deletes the old chips as well as their layout items.
    m_facts->clear();
    // Widgets added to a shown layout would show a turn later, after the
    // header was placed without them: shown now, the header's height counts
    // them from the first frame and the rows below never overlap.
    for (const QString& fact : content.facts) {
        auto* chip = new FactChip(fact, s, m_factsBox);
        m_facts->addWidget(chip);
        chip->show();
    }
    m_factsBox->setVisible(!content.facts.isEmpty());
    // Deleting the tile also takes it out of the box's layout. The pointer must be reset, because
    // the visibility of the box is decided from it below when there are no categories.
    delete m_category;
    m_category = nullptr;
    if (!content.categories.isEmpty()) {
        CategoryTileConfig config;
        config.viewKey = m_categoryKey;
        config.name = content.categories;
        config.fontSize = (m_compact ? 14 : 16) * s;
        config.paddingH = 12 * s;
        config.paddingV = 6 * s;
        m_category = new CategoryTile(config, m_categoryBox);
        m_category->setObjectName(m_categoryKey);
        // The cast holds because section() gives each box a QVBoxLayout.
        auto* row = static_cast<QVBoxLayout*>(m_categoryBox->layout());
        row->addWidget(m_category, 0, m_compact ? Qt::AlignHCenter : Qt::AlignLeft);
        m_category->show();
    }
    m_categoryBox->setVisible(m_category != nullptr);
    m_plot->setText(content.plot);
    m_plotBox->setVisible(!content.plot.isEmpty());
    m_cast->setText(content.cast.isEmpty() ? QString()
                                           : translate(u"detail.cast", {{QStringLiteral("names"), content.cast}}));
    m_castBox->setVisible(!content.cast.isEmpty());
    updateGeometry();
}

} // namespace kvio

#include "moc_detail_header.cpp"
