-- Databases, tables and views of the central server. Safe to run again: tables that exist are left
-- as they are; the views and the account they run as are written anew.
-- Large objects travel as single values: the server's max_allowed_packet must exceed the largest
-- file that is published or downloaded.
--
-- The programs address sped0000 and monitor. The rows that belong to one office or another (users,
-- companies, access rights, received files, events) are kept in lumbra_dados; sped0000 and
-- monitor show them through views of the same names. An account listed in
-- lumbra_dados.escritorios (an office's own account, made by lmadmin conta-escritorio) sees
-- through them only its office's users, their companies and the files and events of those, and
-- writes only for those; any other account sees and writes every row, as on a server without the
-- views. What an account may do at all is still its grants' business.

CREATE DATABASE IF NOT EXISTS sped0000 CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE DATABASE IF NOT EXISTS monitor CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE DATABASE IF NOT EXISTS lumbra_dados CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;

-- Registered users. senha holds an Argon2id string (libsodium crypto_pwhash_str), never the
-- clear password. stacesso "A" marks an active account.
CREATE TABLE IF NOT EXISTS lumbra_dados.login (
  email     VARCHAR(255) NOT NULL,
  cpfuser   VARCHAR(14)  NOT NULL,
  stacesso  CHAR(1)      NOT NULL DEFAULT 'A',
  senha     VARCHAR(255) NOT NULL,
  PRIMARY KEY (email),
  KEY login_cpfuser (cpfuser)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The companies, by their CNPJ (14 digits). Their ids are not consecutive on a cluster, whose
-- nodes draw auto-increment values from interleaved series.
CREATE TABLE IF NOT EXISTS lumbra_dados.cad_empresas (
  id           INT UNSIGNED NOT NULL AUTO_INCREMENT,
  cnpj         CHAR(14)     NOT NULL,
  razaosocial  VARCHAR(255) NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY cad_empresas_cnpj (cnpj)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Which companies a user may send files for: cnpj holds the user's login.cpfuser.
CREATE TABLE IF NOT EXISTS lumbra_dados.cad_acessos (
  cnpj       VARCHAR(14)  NOT NULL,
  idempresa  INT UNSIGNED NOT NULL,
  PRIMARY KEY (cnpj, idempresa),
  KEY cad_acessos_idempresa (idempresa),
  CONSTRAINT cad_acessos_empresa FOREIGN KEY (idempresa) REFERENCES lumbra_dados.cad_empresas (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- One row per published file. status_publicador "999" asks the client to send the file again;
-- the client writes "0" once it did.
CREATE TABLE IF NOT EXISTS lumbra_dados.mntr_arq_receiver (
  reg                CHAR(30)      NOT NULL,
  nome_arq_orig      VARCHAR(255)  NULL,
  camnh_absol_orig   VARCHAR(1024) NULL,
  tamanho_arq        DOUBLE        NULL,
  usuario_orig       VARCHAR(255)  NULL,
  cnpj_orig          VARCHAR(14)   NULL,
  data_envio         DATETIME      NULL,
  data_recepcao      DATETIME      NULL,
  cod_inst_skrel     VARCHAR(255)  NULL,
  status_publicador  VARCHAR(3)    NULL DEFAULT NULL,
  PRIMARY KEY (reg),
  KEY mntr_arq_receiver_pedidos (cnpj_orig, status_publicador)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- File contents. Republishing adds another row under the same reg. The id only tells rows
-- apart: on a cluster its order is not the order in which the rows came.
CREATE TABLE IF NOT EXISTS lumbra_dados.mntr_arq_anexos (
  id       BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  reg      CHAR(30)        NOT NULL,
  arquivo  LONGBLOB        NOT NULL,
  PRIMARY KEY (id),
  KEY mntr_arq_anexos_reg (reg)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Events of the service ("1", "0", "9", "E", "R") and of the updater ("U"), in the order of
-- dtocorrencia (the id, as above, only tells rows apart).
-- dsacao may carry a folder path, hence more than 255 characters. The default of dsdetalhe is
-- written as an expression, the form that both MariaDB and MySQL 8 accept for text columns.
CREATE TABLE IF NOT EXISTS lumbra_dados.mntr_log_dokrel (
  id              BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  dtocorrencia    DATETIME      NOT NULL,
  cod_inst_skrel  VARCHAR(255)  NULL,
  cnpj            VARCHAR(14)   NULL,
  versao          VARCHAR(20)   NULL,
  stacao          CHAR(1)       NULL,
  dsacao          VARCHAR(1024) NULL,
  dsdetalhe       MEDIUMTEXT    NOT NULL DEFAULT (''),
  PRIMARY KEY (id),
  KEY mntr_log_dokrel_dtocorrencia (dtocorrencia)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Offices' own database accounts (by account name, compared byte for byte as the server does)
-- and the users each one signs in as.
CREATE TABLE IF NOT EXISTS lumbra_dados.escritorios (
  conta   VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  criado  DATETIME    NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (conta)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS lumbra_dados.escritorio_usuarios (
  conta  VARCHAR(80)  CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  email  VARCHAR(255) NOT NULL,
  PRIMARY KEY (conta, email),
  KEY escritorio_usuarios_email (email),
  CONSTRAINT escritorio_usuarios_conta FOREIGN KEY (conta) REFERENCES lumbra_dados.escritorios (conta)
    ON DELETE CASCADE,
  CONSTRAINT escritorio_usuarios_login FOREIGN KEY (email) REFERENCES lumbra_dados.login (email)
    ON DELETE CASCADE ON UPDATE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Published versions of the service program: versao is the digits of its file version;
-- assinatura the base64 Ed25519 signature by the firm's publisher key over versao, a zero byte
-- and the program's bytes (lmadmin publicar-versao); tamanho the program's size in bytes. The
-- updater installs nothing unsigned. arquivo holds the whole program for updaters of earlier
-- releases; the current updater reads it from lmvers_partes, one part at a time, so that the
-- server never reads the whole column to hand out a piece of it.
CREATE TABLE IF NOT EXISTS sped0000.lmvers (
  versao      VARCHAR(20)     NOT NULL,
  arquivo     LONGBLOB        NOT NULL,
  assinatura  VARCHAR(100)    NULL,
  tamanho     BIGINT UNSIGNED NULL,
  PRIMARY KEY (versao)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The program of a version in consecutive parts numbered from 1, written before its lmvers row.
CREATE TABLE IF NOT EXISTS sped0000.lmvers_partes (
  versao  VARCHAR(20)  NOT NULL,
  parte   INT UNSIGNED NOT NULL,
  dados   LONGBLOB     NOT NULL,
  PRIMARY KEY (versao, parte)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The account the views run as. It never signs in; it may only touch the rows behind the views.
CREATE USER IF NOT EXISTS 'lumbra_visoes'@'localhost' ACCOUNT LOCK;
GRANT SELECT, INSERT, UPDATE, DELETE ON lumbra_dados.* TO 'lumbra_visoes'@'localhost';

-- Each view below asks three things of the session, spelled out in every view (a view that reads
-- another view through a third account cannot be given rights column by column):
--   is it an office's account:  EXISTS (SELECT 1 FROM lumbra_dados.escritorios
--                                       WHERE conta = SUBSTRING_INDEX(USER(), '@', 1))
--   the office's users:         lumbra_dados.escritorio_usuarios of that conta, with their login rows
--   the office's companies:     those the users' cpfuser reaches through cad_acessos
-- USER() names the account the session signed in as (inside a view CURRENT_USER() would name the
-- view's owner); its name part is the account's, since the server has no anonymous accounts
-- (lmadmin conta-escritorio checks). A view through which rows are written may not read its own
-- table in a subquery, hence the different spellings of the same sets. WITH CHECK OPTION: a row
-- written through a view must be one that the view shows.

CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' SQL SECURITY DEFINER VIEW sped0000.login AS
  SELECT email, cpfuser, stacesso, senha FROM lumbra_dados.login
  WHERE NOT EXISTS (SELECT 1 FROM lumbra_dados.escritorios WHERE conta = SUBSTRING_INDEX(USER(), '@', 1))
     OR email IN (SELECT u.email FROM lumbra_dados.escritorio_usuarios u
                  WHERE u.conta = SUBSTRING_INDEX(USER(), '@', 1))
  WITH CHECK OPTION;

CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' SQL SECURITY DEFINER VIEW sped0000.cad_acessos AS
  SELECT cnpj, idempresa FROM lumbra_dados.cad_acessos
  WHERE NOT EXISTS (SELECT 1 FROM lumbra_dados.escritorios WHERE conta = SUBSTRING_INDEX(USER(), '@', 1))
     OR cnpj IN (SELECT l.cpfuser FROM lumbra_dados.login l
                 JOIN lumbra_dados.escritorio_usuarios u ON u.email = l.email
                 WHERE u.conta = SUBSTRING_INDEX(USER(), '@', 1))
  WITH CHECK OPTION;

CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' SQL SECURITY DEFINER VIEW sped0000.cad_empresas AS
  SELECT id, cnpj, razaosocial FROM lumbra_dados.cad_empresas
  WHERE NOT EXISTS (SELECT 1 FROM lumbra_dados.escritorios WHERE conta = SUBSTRING_INDEX(USER(), '@', 1))
     OR id IN (SELECT a.idempresa FROM lumbra_dados.cad_acessos a
               JOIN lumbra_dados.login l ON l.cpfuser = a.cnpj
               JOIN lumbra_dados.escritorio_usuarios u ON u.email = l.email
               WHERE u.conta = SUBSTRING_INDEX(USER(), '@', 1))
  WITH CHECK OPTION;

-- An office's files: those its users sent for its companies.
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' SQL SECURITY DEFINER VIEW monitor.mntr_arq_receiver AS
  SELECT reg, nome_arq_orig, camnh_absol_orig, tamanho_arq, usuario_orig, cnpj_orig, data_envio,
         data_recepcao, cod_inst_skrel, status_publicador
  FROM lumbra_dados.mntr_arq_receiver
  WHERE NOT EXISTS (SELECT 1 FROM lumbra_dados.escritorios WHERE conta = SUBSTRING_INDEX(USER(), '@', 1))
     OR (cnpj_orig IN (SELECT e.cnpj FROM lumbra_dados.cad_empresas e
                       JOIN lumbra_dados.cad_acessos a ON a.idempresa = e.id
                       JOIN lumbra_dados.login l ON l.cpfuser = a.cnpj
                       JOIN lumbra_dados.escritorio_usuarios u ON u.email = l.email
                       WHERE u.conta = SUBSTRING_INDEX(USER(), '@', 1))
         AND usuario_orig IN (SELECT u.email FROM lumbra_dados.escritorio_usuarios u
                              WHERE u.conta = SUBSTRING_INDEX(USER(), '@', 1)))
  WITH CHECK OPTION;

-- A content row belongs to the file of its reg: an office adds content to its own files, or under
-- a code that no file has yet (a new file's content goes in just before its description).
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' SQL SECURITY DEFINER VIEW monitor.mntr_arq_anexos AS
  SELECT a.id, a.reg, a.arquivo FROM lumbra_dados.mntr_arq_anexos a
  WHERE NOT EXISTS (SELECT 1 FROM lumbra_dados.escritorios WHERE conta = SUBSTRING_INDEX(USER(), '@', 1))
     OR NOT EXISTS (SELECT 1 FROM lumbra_dados.mntr_arq_receiver r WHERE r.reg = a.reg)
     OR EXISTS (SELECT 1 FROM lumbra_dados.mntr_arq_receiver r
                WHERE r.reg = a.reg
                  AND r.cnpj_orig IN (SELECT e.cnpj FROM lumbra_dados.cad_empresas e
                                      JOIN lumbra_dados.cad_acessos ac ON ac.idempresa = e.id
                                      JOIN lumbra_dados.login l ON l.cpfuser = ac.cnpj
                                      JOIN lumbra_dados.escritorio_usuarios u ON u.email = l.email
                                      WHERE u.conta = SUBSTRING_INDEX(USER(), '@', 1))
                  AND r.usuario_orig IN (SELECT u.email FROM lumbra_dados.escritorio_usuarios u
                                         WHERE u.conta = SUBSTRING_INDEX(USER(), '@', 1)))
  WITH CHECK OPTION;

-- An office's events name one of its companies, or none (the updater's, and the service's before
-- it handled a company).
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' SQL SECURITY DEFINER VIEW monitor.mntr_log_dokrel AS
  SELECT id, dtocorrencia, cod_inst_skrel, cnpj, versao, stacao, dsacao, dsdetalhe
  FROM lumbra_dados.mntr_log_dokrel
  WHERE NOT EXISTS (SELECT 1 FROM lumbra_dados.escritorios WHERE conta = SUBSTRING_INDEX(USER(), '@', 1))
     OR cnpj IS NULL OR cnpj = ''
     OR cnpj IN (SELECT e.cnpj FROM lumbra_dados.cad_empresas e
                 JOIN lumbra_dados.cad_acessos a ON a.idempresa = e.id
                 JOIN lumbra_dados.login l ON l.cpfuser = a.cnpj
                 JOIN lumbra_dados.escritorio_usuarios u ON u.email = l.email
                 WHERE u.conta = SUBSTRING_INDEX(USER(), '@', 1))
  WITH CHECK OPTION;
