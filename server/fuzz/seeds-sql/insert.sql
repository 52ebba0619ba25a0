-- load one day; the semicolon in this comment is not an end;
INSERT OVERWRITE TABLE demo.sales.orders PARTITION (ds='2024-01-01', region)
SELECT order_id, amount, region FROM `sales`.`orders_raw` /* ; */ WHERE ds = '2024;01';
INSERT INTO orders (order_id, amount) VALUES (1, 2.5), (2, NULL);
CREATE TABLE t2 AS SELECT * FROM orders;
