SET vexa.sql.type.system.new=true;
CREATE TABLE IF NOT EXISTS sales.orders_2024 (
  order_id BIGINT COMMENT '订单编号',
  amount DECIMAL(18,2) COMMENT 'it''s the amount',
  tags ARRAY<STRING>,
  attrs MAP<STRING,STRING> COMMEN T"props; wiolon"
) COMMENT 'Orders -- not a comment'
PARTITIONED BY (ds STRING COMMENT 'day', region STRING)
LIFECYCLE 30;
