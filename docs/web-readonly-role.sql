-- A PostgreSQL role for korvel-service web, which only reads the store:
-- it may log in and SELECT from the store's tables (and from those a newer
-- release adds, made by the services' role), and every transaction of it
-- is read-only. Run as a superuser, or as the role that owns the store's
-- tables, in the store's database:
--
--   psql -v owner=korvel -f web-readonly-role.sql "dbname=korvel"
--
-- where owner is the role the services log in as (it owns the tables).
-- Then give korvel_web a password (\password korvel_web) and put it in the
-- web console's PGPASSFILE, and its connection string as db in
-- /etc/korvel/korvel-web.conf: host=... dbname=korvel user=korvel_web
CREATE ROLE korvel_web LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOINHERIT;
ALTER ROLE korvel_web SET default_transaction_read_only = on;
GRANT CONNECT ON DATABASE korvel TO korvel_web;
GRANT USAGE ON SCHEMA public TO korvel_web;
GRANT SELECT ON ALL TABLES IN SCHEMA public TO korvel_web;
ALTER DEFAULT PRIVILEGES FOR ROLE :"owner" IN SCHEMA public GRANT SELECT ON TABLES TO korvel_web;
