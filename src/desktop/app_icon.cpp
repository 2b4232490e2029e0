#include "desktop/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tesserin {

namespace {

constexpr int kIconSizes[] = {16, 22, 32, 48, 64, 128};

QPixmap emblem(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF disc(0.5, 0.5, size - 1.0, size - 1.0);
    QRadialGradient gold(disc.center(), size / 2.0, QPointF(size * 0.35, size * 0.3));
    gold.setColorAt(0, QColor(0xf6, 0xd3, 0x65));
    gold.setColorAt(1, QColor(0xc8, 0x8a, 0x12));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gold);
    painter.drawEllipse(disc);

    const QPointF c = disc.center();
    const double outer = size * 0.36;
    const double inner = size * 0.09;
    QPainterPath star;
    star.moveTo(c.x(), c.y() - outer);
    star.lineTo(c.x() + inner, c.y() - inner);
    star.lineTo(c.x() + outer, c.y());
    star.lineTo(c.x() + inner, c.y() + inner);
    star.lineTo(c.x(), c.y() + outer);
    star.lineTo(c.x() - inner, c.y() + inner);
    star.lineTo(c.x() - outer, c.y());
    star.lineTo(c.x() - inner, c.y() - inner);
    star.closeSubpath();
    painter.setBrush(QColor(0xff, 0xfb, 0xf0));
    painter.drawPath(star);
    return pixmap;
}

} // namespace

QIcon app_icon()
{
    QIcon icon;
    for (int size : kIconSizes)
        icon.addPixmap(emblem(size));
    return icon;
}

} // namespace tesserin
