// The rows of the packet list.
#pragma once

#include <QStandardItemModel>

class MonitorItemModel : public QStandardItemModel {
    Q_OBJECT
public:
    using QStandardItemModel::QStandardItemModel;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
};
