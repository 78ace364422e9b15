/*
 * Hands each edit to the standard model unchanged and returns its result.
 */
#include "MonitorItemModel.h"

bool MonitorItemModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    return QStandardItemModel::setData(index, value, role);
}
