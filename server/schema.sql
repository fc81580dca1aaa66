-- Databases and tables of the central server. Safe to run again: nothing that exists is touched.
-- Large objects travel as single values: the server's max_allowed_packet must exceed the largest
-- file that is published or downloaded.

CREATE DATABASE IF NOT EXISTS sped0000 CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE DATABASE IF NOT EXISTS monitor CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;

-- Registered users. senha holds an Argon2id string (libsodium crypto_pwhash_str), never the
-- clear password. stacesso "A" marks an active account.
CREATE TABLE IF NOT EXISTS sped0000.login (
  email     VARCHAR(255) NOT NULL,
  cpfuser   VARCHAR(14)  NOT NULL,
  stacesso  CHAR(1)      NOT NULL DEFAULT 'A',
  senha     VARCHAR(255) NOT NULL,
  PRIMARY KEY (email),
  KEY login_cpfuser (cpfuser)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The companies, by their CNPJ (14 digits).
CREATE TABLE IF NOT EXISTS sped0000.cad_empresas (
  id           INT UNSIGNED NOT NULL AUTO_INCREMENT,
  cnpj         CHAR(14)     NOT NULL,
  razaosocial  VARCHAR(255) NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY cad_empresas_cnpj (cnpj)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Which companies a user may send files for: cnpj holds the user's login.cpfuser.
CREATE TABLE IF NOT EXISTS sped0000.cad_acessos (
  cnpj       VARCHAR(14)  NOT NULL,
  idempresa  INT UNSIGNED NOT NULL,
  PRIMARY KEY (cnpj, idempresa),
  KEY cad_acessos_idempresa (idempresa),
  CONSTRAINT cad_acessos_empresa FOREIGN KEY (idempresa) REFERENCES sped0000.cad_empresas (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Published versions of the service program: versao is the digits of its file version;
-- assinatura the base64 Ed25519 signature by the firm's publisher key over versao, a zero byte
-- and the program's bytes (lmadmin publicar-versao). The updater installs nothing unsigned.
CREATE TABLE IF NOT EXISTS sped0000.lmvers (
  versao      VARCHAR(20)  NOT NULL,
  arquivo     LONGBLOB     NOT NULL,
  assinatura  VARCHAR(100) NULL,
  PRIMARY KEY (versao)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- One row per published file. status_publicador "999" asks the client to send the file again;
-- the client writes "0" once it did.
CREATE TABLE IF NOT EXISTS monitor.mntr_arq_receiver (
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

-- File contents. Republishing adds another row under the same reg.
CREATE TABLE IF NOT EXISTS monitor.mntr_arq_anexos (
  id       BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  reg      CHAR(30)        NOT NULL,
  arquivo  LONGBLOB        NOT NULL,
  PRIMARY KEY (id),
  KEY mntr_arq_anexos_reg (reg)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Events of the service ("1", "0", "9", "E", "R") and of the updater ("U").
-- dsacao may carry a folder path, hence more than 255 characters. The default of dsdetalhe is
-- written as an expression, the form that both MariaDB and MySQL 8 accept for text columns.
CREATE TABLE IF NOT EXISTS monitor.mntr_log_dokrel (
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
